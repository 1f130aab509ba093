import { describe, expect, it } from 'vitest';
import { HOST_CHECK_MS, HOST_MESSAGES, HostTransport, type HostEnvironment } from './hostTransport';

// A fake IDE: records posted messages, delivers replies, and runs timers by hand.
function fakeHost() {
  const posted: Record<string, unknown>[] = [];
  const timers = new Map<number, { fn: () => void; ms: number }>();
  let handler: (data: unknown) => void = () => {};
  let nextId = 0;
  let factory: (() => { postMessage(message: unknown): void }) | undefined = () => ({
    postMessage: (message: unknown) => posted.push(message as Record<string, unknown>),
  });
  const env: HostEnvironment = {
    hostFactory: () => factory,
    listen: (h) => (handler = h),
    randomUUID: () => `request-${++nextId}`,
    now: () => 0,
    random: () => 0,
    setTimeout: (fn, ms) => {
      timers.set(++nextId, { fn, ms });
      return nextId;
    },
    clearTimeout: (handle) => timers.delete(handle as number),
  };
  return {
    transport: new HostTransport(env),
    posted,
    reply: (data: unknown) => handler(data),
    // Runs the timers set so far, or only those of one delay.
    fireTimers: (ms?: number) => {
      for (const [id, timer] of [...timers]) {
        if (ms !== undefined && timer.ms !== ms) continue;
        timers.delete(id);
        timer.fn();
      }
    },
    timerDelays: () => [...timers.values()].map((timer) => timer.ms),
    swapHost: () => {
      factory = () => ({ postMessage: (message: unknown) => posted.push(message as Record<string, unknown>) });
    },
    dropHost: () => {
      factory = undefined;
    },
  };
}

describe('HostTransport', () => {
  it('relays an HTTP request and turns the reply into a response', async () => {
    const host = fakeHost();
    const pending = host.transport.requestHttp('get', '/api/query/stats');
    expect(host.posted[0]).toEqual({
      type: 'kelvra.host.request',
      requestId: 'request-1',
      request: { kind: 'http', method: 'GET', path: '/api/query/stats' },
    });
    host.reply({
      type: 'kelvra.host.response',
      requestId: 'request-1',
      ok: true,
      result: { status: 204, statusText: 'No Content', body: 'ignored', headers: { 'X-A': 'b' } },
    });
    await expect(pending).resolves.toEqual({ status: 204, statusText: 'No Content', body: '', headers: { 'x-a': 'b' } });
  });

  it('refuses other methods and non-text bodies before posting', async () => {
    const host = fakeHost();
    await expect(host.transport.requestHttp('DELETE', '/api/data')).rejects.toThrow(
      'Ondrel host transport does not support DELETE requests.',
    );
    await expect(host.transport.requestHttp('POST', '/x', { a: 1 })).rejects.toThrow(
      'Ondrel host transport accepts only string request bodies.',
    );
    expect(host.posted).toEqual([]);
  });

  it.each([
    ['a failed reply', { ok: false, error: 'boom' }, 'boom'],
    ['a failed reply without text', { ok: false }, HOST_MESSAGES.failed],
    ['a status out of range', { ok: true, result: { status: 700, statusText: '', body: '' } }, HOST_MESSAGES.invalidHttp],
    ['a missing body', { ok: true, result: { status: 200, statusText: 'OK' } }, HOST_MESSAGES.invalidHttp],
  ])('fails on %s', async (_name, reply, message) => {
    const host = fakeHost();
    const pending = host.transport.requestHttp('GET', '/api/health');
    host.reply({ type: 'kelvra.host.response', requestId: 'request-1', ...reply });
    await expect(pending).rejects.toThrow(message);
  });

  it('ignores replies with a malformed request id', async () => {
    const host = fakeHost();
    const pending = host.transport.requestHttp('GET', '/api/health');
    host.reply({ type: 'kelvra.host.response', requestId: 'short', ok: false });
    host.fireTimers();
    await expect(pending).rejects.toThrow(HOST_MESSAGES.httpTimeout);
    expect(host.posted.at(-1)).toEqual({ type: 'kelvra.host.cancel', requestId: 'request-1' });
  });

  it('times out cloud requests without a cancel and checks the cloud status shape', async () => {
    const host = fakeHost();
    const late = host.transport.requestCloud('initialize');
    host.fireTimers();
    await expect(late).rejects.toThrow(HOST_MESSAGES.cloudTimeout);
    expect(host.posted.some((m) => m.type === 'kelvra.host.cancel')).toBe(false);

    const bad = host.transport.requestCloud('connect', { realm: 'us1' });
    const id = host.posted.at(-1)!.requestId;
    host.reply({ type: 'kelvra.host.response', requestId: id, ok: true, result: { status: { connected: 'yes' } } });
    await expect(bad).rejects.toThrow(HOST_MESSAGES.invalidCloud);
  });

  it('fails pending requests when the host changes and cancels on abort', async () => {
    const host = fakeHost();
    const first = host.transport.requestHttp('GET', '/a');
    host.swapHost();
    const second = host.transport.requestHttp('GET', '/b');
    await expect(first).rejects.toThrow(HOST_MESSAGES.changed);

    const controller = new AbortController();
    const third = host.transport.requestHttp('GET', '/c', undefined, controller.signal);
    controller.abort();
    await expect(third).rejects.toMatchObject({ name: 'AbortError' });
    expect(host.posted.at(-1)).toMatchObject({ type: 'kelvra.host.cancel' });
    void second.catch(() => {});
  });

  it.each([
    ['is replaced', 'swap'],
    ['goes away', 'drop'],
  ])('fails waiting requests at once when the host function %s', async (_name, change) => {
    const host = fakeHost();
    const http = host.transport.requestHttp('GET', '/a');
    const cloud = host.transport.requestCloud('initialize');
    host.fireTimers(HOST_CHECK_MS);
    if (change === 'swap') host.swapHost();
    else host.dropHost();
    host.fireTimers(HOST_CHECK_MS);
    await expect(http).rejects.toThrow(HOST_MESSAGES.changed);
    await expect(cloud).rejects.toThrow(HOST_MESSAGES.changed);
    // Their time-outs are gone, and nothing keeps watching an idle transport.
    expect(host.timerDelays()).toEqual([]);
    expect(host.posted.some((m) => m.type === 'kelvra.host.cancel')).toBe(false);
  });

  it('notices a new host when any host message arrives', async () => {
    const host = fakeHost();
    const pending = host.transport.requestHttp('GET', '/a');
    host.swapHost();
    host.reply({ type: 'kelvra.host.telemetry-message', message: { type: 'connected' } });
    await expect(pending).rejects.toThrow(HOST_MESSAGES.changed);
  });

  it('shares one telemetry subscription and passes only known message types', () => {
    const host = fakeHost();
    const seen: string[] = [];
    const stopA = host.transport.subscribeTelemetry((m) => seen.push(`a:${m.type}`));
    const stopB = host.transport.subscribeTelemetry((m) => seen.push(`b:${m.type}`));
    host.reply({ type: 'kelvra.host.telemetry-message', message: { type: 'update', signal: 'logs', data: [] } });
    host.reply({ type: 'kelvra.host.telemetry-message', message: { type: 'surprise' } });
    stopA();
    stopB();
    expect(seen).toEqual(['a:update', 'b:update']);
    expect(host.posted.map((m) => m.command)).toEqual(['subscribe', 'unsubscribe']);
  });
});
