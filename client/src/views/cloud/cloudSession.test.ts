import { describe, expect, it } from 'vitest';
import { CLOUD_MESSAGES } from './cloudControls';
import {
  BrowserSession,
  NoSessionError,
  SESSION_STORAGE_KEY,
  launchTokenFromHash,
  withoutLaunchToken,
  type SessionAnswer,
} from './cloudSession';

const LAUNCH = 'L'.repeat(43);
const STORED = 'S'.repeat(43);
const ISSUED = 'I'.repeat(43);

function memoryStorage(initial: Record<string, string> = {}) {
  const items = new Map(Object.entries(initial));
  return {
    items,
    getItem: (key: string) => items.get(key) ?? null,
    setItem: (key: string, value: string) => void items.set(key, value),
    removeItem: (key: string) => void items.delete(key),
  };
}

// A page at `href` whose session requests get the `answers` in turn.
function page(href: string, answers: (SessionAnswer | Error)[], stored: Record<string, string> = {}) {
  const calls: { launchToken: string; storedToken: string }[] = [];
  const storage = memoryStorage(stored);
  let location = href;
  const session = new BrowserSession({
    post: async (launchToken, storedToken) => {
      calls.push({ launchToken, storedToken });
      const next = answers.shift();
      if (!next) throw new Error('no more answers');
      if (next instanceof Error) throw next;
      return next;
    },
    storage,
    location: () => location,
    replaceLocation: (next) => {
      location = next;
    },
  });
  return { session, calls, storage, location: () => location };
}

describe('launch token in the address', () => {
  it.each([
    [`#kelvra-cloud-control=${LAUNCH}`, LAUNCH],
    [`#a=1&kelvra-cloud-control=${LAUNCH}`, LAUNCH],
    [`#kelvra-cloud-control=${LAUNCH}x`, ''],
    ['#kelvra-cloud-control=short', ''],
    [`#kelvra-cloud-control=${'a'.repeat(42)}+`, ''],
    ['', ''],
  ])('%s', (hash, want) => expect(launchTokenFromHash(hash)).toBe(want));

  it('is removed, other fragment parameters stay', () => {
    expect(withoutLaunchToken(`http://127.0.0.1:3000/?tab=cloud#kelvra-cloud-control=${LAUNCH}`)).toBe(
      'http://127.0.0.1:3000/?tab=cloud',
    );
    expect(withoutLaunchToken(`http://127.0.0.1:3000/#x=1&kelvra-cloud-control=${LAUNCH}`)).toBe(
      'http://127.0.0.1:3000/#x=1',
    );
    expect(withoutLaunchToken('http://127.0.0.1:3000/#x=1')).toBe('http://127.0.0.1:3000/#x=1');
  });
});

describe('BrowserSession', () => {
  it('trades the launch token for a stored browser token and cleans the address', async () => {
    const p = page(`http://127.0.0.1:3000/#kelvra-cloud-control=${LAUNCH}`, [
      { status: 200, body: { browserToken: ISSUED, warning: 'env file must set BREVANE_REALM' } },
    ]);
    await expect(p.session.obtain()).resolves.toEqual({ token: ISSUED, warning: 'env file must set BREVANE_REALM' });
    expect(p.calls).toEqual([{ launchToken: LAUNCH, storedToken: '' }]);
    expect(p.storage.items.get(SESSION_STORAGE_KEY)).toBe(ISSUED);
    expect(p.location()).toBe('http://127.0.0.1:3000/');
  });

  it('shares one request between concurrent callers', async () => {
    const p = page('http://127.0.0.1:3000/', [{ status: 200, body: { browserToken: ISSUED } }], {
      [SESSION_STORAGE_KEY]: STORED,
    });
    const [a, b] = await Promise.all([p.session.obtain(), p.session.obtain()]);
    expect(a).toEqual(b);
    expect(p.calls).toEqual([{ launchToken: '', storedToken: STORED }]);
  });

  it('forgets stale tokens on 401 and asks once more without them', async () => {
    const p = page(
      `http://127.0.0.1:3000/#kelvra-cloud-control=${LAUNCH}`,
      [
        { status: 401, body: { error: 'browser cloud control launch is not valid' } },
        { status: 401, body: { error: 'browser cloud control launch is not valid' } },
      ],
      { [SESSION_STORAGE_KEY]: STORED },
    );
    const failure = p.session.obtain();
    await expect(failure).rejects.toBeInstanceOf(NoSessionError);
    expect(p.calls).toEqual([
      { launchToken: LAUNCH, storedToken: STORED },
      { launchToken: '', storedToken: '' },
    ]);
    expect(p.storage.items.has(SESSION_STORAGE_KEY)).toBe(false);
  });

  it('without any token there is no session: read-only', async () => {
    const p = page('http://127.0.0.1:3000/', [{ status: 401, body: { error: 'browser cloud control launch is not valid' } }]);
    await expect(p.session.obtain()).rejects.toBeInstanceOf(NoSessionError);
    expect(p.calls).toHaveLength(1);
  });

  it('retries a network error once', async () => {
    const p = page(`http://127.0.0.1:3000/#kelvra-cloud-control=${LAUNCH}`, [
      new TypeError('Failed to fetch'),
      { status: 200, body: { browserToken: ISSUED } },
    ]);
    await expect(p.session.obtain()).resolves.toEqual({ token: ISSUED, warning: '' });
    expect(p.calls).toHaveLength(2);
  });

  it('refuses a malformed browser token', async () => {
    const p = page('http://127.0.0.1:3000/', [{ status: 200, body: { browserToken: 'short' } }], {
      [SESSION_STORAGE_KEY]: STORED,
    });
    await expect(p.session.obtain()).rejects.toThrow(CLOUD_MESSAGES.invalidSession);
    expect(p.storage.items.get(SESSION_STORAGE_KEY)).toBe(STORED);
  });
});
