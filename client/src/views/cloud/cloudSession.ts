// The browser session of the Cloud view in a standalone browser. The page
// cannot hold the control token; it trades the launch token that kelvra put
// into the printed address (fragment parameter "kelvra-cloud-control") for
// a browser token, keeps it in session storage, and sends it with every
// change. Without the launch token (or a still valid browser token) there
// is no session and the view stays read-only.
import { CLOUD_MESSAGES } from './cloudControls';

export const LAUNCH_PARAM = 'kelvra-cloud-control';
export const SESSION_STORAGE_KEY = 'kelvra.cloud.browser-session.v1';
const TOKEN_PATTERN = /^[A-Za-z0-9_-]{43}$/;

export function isToken(value: unknown): value is string {
  return typeof value === 'string' && TOKEN_PATTERN.test(value);
}

// The launch token in a location hash ("#kelvra-cloud-control=..."), when well formed.
export function launchTokenFromHash(hash: string): string {
  const params = new URLSearchParams(hash.startsWith('#') ? hash.slice(1) : hash);
  const token = params.get(LAUNCH_PARAM) ?? '';
  return isToken(token) ? token : '';
}

// The address without the launch token parameter (other fragment parameters stay).
export function withoutLaunchToken(href: string): string {
  const url = new URL(href);
  const params = new URLSearchParams(url.hash.startsWith('#') ? url.hash.slice(1) : url.hash);
  if (!params.has(LAUNCH_PARAM)) return href;
  params.delete(LAUNCH_PARAM);
  const rest = params.toString();
  url.hash = rest ? `#${rest}` : '';
  return url.toString();
}

export interface SessionAnswer {
  status: number;
  body: unknown;
}

// What the session needs from the page, passed in so tests can fake it.
export interface SessionEnvironment {
  // POSTs {"launchToken": launchToken} with the stored token as X-Kelvra-Browser-Token.
  post(launchToken: string, storedToken: string): Promise<SessionAnswer>;
  storage: Pick<Storage, 'getItem' | 'setItem' | 'removeItem'> | null;
  location(): string;
  replaceLocation(href: string): void;
}

export interface Session {
  token: string;
  warning: string;
}

// Thrown when no session can be had: the page was opened without the
// launch token (or with a stale one).
export class NoSessionError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'NoSessionError';
  }
}

function errorOf(body: unknown): string {
  if (typeof body === 'object' && body !== null && typeof (body as { error?: unknown }).error === 'string') {
    return (body as { error: string }).error;
  }
  return '';
}

export class BrowserSession {
  private pending: Promise<Session> | null = null;

  constructor(private readonly env: SessionEnvironment) {}

  stored(): string {
    try {
      const token = this.env.storage?.getItem(SESSION_STORAGE_KEY) ?? '';
      return isToken(token) ? token : '';
    } catch {
      return '';
    }
  }

  discard(): void {
    try {
      this.env.storage?.removeItem(SESSION_STORAGE_KEY);
    } catch {
      // Storage may be unavailable (private windows); nothing to forget then.
    }
  }

  // One request at a time: concurrent callers share it.
  obtain(): Promise<Session> {
    if (!this.pending) {
      this.pending = this.request().finally(() => {
        this.pending = null;
      });
    }
    return this.pending;
  }

  private async request(): Promise<Session> {
    let launch = launchTokenFromHash(new URL(this.env.location()).hash);
    let stored = this.stored();
    let answer: SessionAnswer;
    try {
      answer = await this.env.post(launch, stored);
    } catch {
      // A network error: once more, as before.
      answer = await this.env.post(launch, stored);
    }
    if (answer.status === 401 && (launch || stored)) {
      // Both tokens are stale (a restarted server): forget them and try
      // once without, which works only while a session cookie is valid.
      this.discard();
      this.dropLaunchToken();
      launch = '';
      stored = '';
      answer = await this.env.post(launch, stored);
    }
    if (answer.status === 401) throw new NoSessionError(errorOf(answer.body) || CLOUD_MESSAGES.controlsFailed);
    if (answer.status < 200 || answer.status > 299) {
      throw new Error(errorOf(answer.body) || CLOUD_MESSAGES.controlsFailed);
    }
    const body = answer.body as { browserToken?: unknown; warning?: unknown } | null;
    if (!body || !isToken(body.browserToken)) throw new Error(CLOUD_MESSAGES.invalidSession);
    try {
      this.env.storage?.setItem(SESSION_STORAGE_KEY, body.browserToken);
    } catch {
      // Without storage the cookie still carries the session.
    }
    this.dropLaunchToken();
    return { token: body.browserToken, warning: typeof body.warning === 'string' ? body.warning : '' };
  }

  private dropLaunchToken(): void {
    const href = this.env.location();
    const cleaned = withoutLaunchToken(href);
    if (cleaned !== href) this.env.replaceLocation(cleaned);
  }
}
