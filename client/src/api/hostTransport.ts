// The transport used when the page runs inside an IDE webview: REST calls,
// cloud actions and the live-data subscription travel as messages to the
// IDE extension, which relays them to the server.
import { isCloudStatus, type CloudStatus } from './cloudStatus';
import { LIVE_MESSAGE_TYPES, type LiveMessage } from '../telemetry/types';

export interface HostApi {
  postMessage(message: unknown): void;
}

type HostApiFactory = () => HostApi;

export interface HttpResult {
  status: number;
  statusText: string;
  body: string;
  headers: Record<string, string>;
}

export interface HttpHostRequest {
  kind: 'http';
  method: string;
  path: string;
  body?: unknown;
}

export type CloudAction =
  | 'connect'
  | 'forget'
  | 'initialize'
  | 'open-audit-report'
  | 'open-free-edition'
  | 'open-ingest-token-help'
  | 'open-skill-docs'
  | 'set-enabled';

export type SkillId =
  | 'otel-audit'
  | 'otel-instrument'
  | 'otel-verify'
  | 'brevane-configure'
  | 'brevane-detector-publish'
  | 'brevane-dashboard-publish';

export interface CloudPayload {
  accessToken?: string;
  enabled?: boolean;
  expectedVersion?: string;
  realm?: string;
  skill?: SkillId;
}

export interface CloudResult {
  status?: CloudStatus;
  warning?: string;
}

export type TelemetryCommand = 'subscribe' | 'pause' | 'resume' | 'unsubscribe';

export const HTTP_TIMEOUT_MS = 15_000;
export const CLOUD_TIMEOUT_MS = 60_000;
// How often the host function is compared while requests wait for it: a
// replaced host never answers them, so they fail instead of timing out.
export const HOST_CHECK_MS = 250;
const REQUEST_ID_PATTERN = /^[A-Za-z0-9_-]{8,128}$/;
const NULL_BODY_STATUSES = new Set([204, 205, 304]);

export const HOST_MESSAGES = {
  changed: 'The IDE host changed before responding.',
  httpTimeout: 'The IDE did not respond. Try again.',
  cloudTimeout:
    'The IDE did not confirm the cloud request. Reload the window to reconcile its final state before trying again.',
  failed: 'The IDE request failed.',
  invalidHttp: 'The IDE returned an invalid Ondrel response.',
  invalidCloud: 'The IDE returned an invalid cloud response.',
  cloudOutsideIde: 'Cloud connection changes are not available in the IDE.',
} as const;

// The environment the transport lives in, passed in so tests can fake it.
export interface HostEnvironment {
  hostFactory(): HostApiFactory | undefined;
  listen(handler: (data: unknown) => void): void;
  randomUUID?: () => string;
  now(): number;
  random(): number;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

interface Pending {
  kind: 'http' | 'cloud';
  resolve(value: unknown): void;
  reject(error: Error): void;
  timer: unknown;
  cleanup(): void;
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function abortError(): Error {
  return new DOMException('The request was aborted.', 'AbortError');
}

export function parseHttpResult(result: unknown): HttpResult | null {
  if (!isObject(result)) return null;
  const { body, status, statusText, headers } = result;
  if (typeof body !== 'string' || typeof statusText !== 'string') return null;
  if (typeof status !== 'number' || !Number.isInteger(status) || status < 100 || status > 599) return null;
  const parsedHeaders: Record<string, string> = {};
  if (headers !== undefined) {
    if (!isObject(headers)) return null;
    for (const [key, value] of Object.entries(headers)) {
      if (typeof value !== 'string') return null;
      parsedHeaders[key.toLowerCase()] = value;
    }
  }
  return { status, statusText, body: NULL_BODY_STATUSES.has(status) ? '' : body, headers: parsedHeaders };
}

export function parseCloudResult(result: unknown): CloudResult | null {
  if (result === undefined || result === null) return {};
  if (!isObject(result)) return null;
  if (result.status !== undefined && !isCloudStatus(result.status)) return null;
  if (result.warning !== undefined && typeof result.warning !== 'string') return null;
  return { status: result.status as CloudStatus | undefined, warning: result.warning as string | undefined };
}

export class HostTransport {
  private factory: HostApiFactory | undefined;
  private api: HostApi | undefined;
  private readonly pending = new Map<string, Pending>();
  private readonly telemetryListeners = new Set<(message: LiveMessage) => void>();
  private hostCheckTimer: unknown;

  constructor(private readonly env: HostEnvironment) {
    env.listen((data) => this.onMessage(data));
  }

  isAvailable(): boolean {
    return typeof this.env.hostFactory() === 'function';
  }

  private host(): HostApi {
    const factory = this.env.hostFactory();
    if (typeof factory !== 'function') throw new Error(HOST_MESSAGES.changed);
    if (factory !== this.factory) {
      this.failAll(HOST_MESSAGES.changed);
      this.factory = factory;
      this.api = factory();
    }
    return this.api!;
  }

  // Pending requests were posted to the host function seen then; when it
  // changed (or went away) they fail at once.
  private checkHost() {
    if (this.pending.size > 0 && this.env.hostFactory() !== this.factory) this.failAll(HOST_MESSAGES.changed);
  }

  private watchHost() {
    if (this.hostCheckTimer !== undefined || this.pending.size === 0) return;
    this.hostCheckTimer = this.env.setTimeout(() => {
      this.hostCheckTimer = undefined;
      this.checkHost();
      this.watchHost();
    }, HOST_CHECK_MS);
  }

  private failAll(message: string) {
    for (const [, entry] of this.pending) {
      entry.cleanup();
      entry.reject(new Error(message));
    }
    this.pending.clear();
  }

  private newRequestId(): string {
    if (this.env.randomUUID) return this.env.randomUUID();
    let random = '';
    for (let i = 0; i < 10; i++) random += Math.floor(this.env.random() * 36).toString(36);
    return `host-${this.env.now().toString(36)}-${random}`;
  }

  requestHttp(method: string, path: string, body?: unknown, signal?: AbortSignal): Promise<HttpResult> {
    const upper = method.toUpperCase();
    if (upper !== 'GET' && upper !== 'POST') {
      return Promise.reject(new Error(`Ondrel host transport does not support ${upper} requests.`));
    }
    if (body !== undefined && typeof body !== 'string') {
      return Promise.reject(new Error('Ondrel host transport accepts only string request bodies.'));
    }
    const request: HttpHostRequest = { kind: 'http', method: upper, path };
    if (body !== undefined) request.body = body;
    return this.send('http', request, signal) as Promise<HttpResult>;
  }

  requestCloud(action: CloudAction, payload?: CloudPayload): Promise<CloudResult> {
    if (!this.isAvailable()) return Promise.reject(new Error(HOST_MESSAGES.cloudOutsideIde));
    const request: Record<string, unknown> = { kind: 'cloud', action };
    if (payload !== undefined) request.payload = payload;
    return this.send('cloud', request) as Promise<CloudResult>;
  }

  private send(kind: 'http' | 'cloud', request: unknown, signal?: AbortSignal): Promise<unknown> {
    if (signal?.aborted) return Promise.reject(abortError());
    let host: HostApi;
    try {
      host = this.host();
    } catch (error) {
      return Promise.reject(error);
    }
    const requestId = this.newRequestId();
    return new Promise((resolve, reject) => {
      const onAbort = () => {
        if (!this.pending.delete(requestId)) return;
        entry.cleanup();
        host.postMessage({ type: 'kelvra.host.cancel', requestId });
        reject(abortError());
      };
      const onTimeout = () => {
        if (!this.pending.delete(requestId)) return;
        entry.cleanup();
        if (kind === 'http') {
          host.postMessage({ type: 'kelvra.host.cancel', requestId });
          reject(new Error(HOST_MESSAGES.httpTimeout));
        } else {
          reject(new Error(HOST_MESSAGES.cloudTimeout));
        }
      };
      const entry: Pending = {
        kind,
        resolve,
        reject,
        timer: this.env.setTimeout(onTimeout, kind === 'http' ? HTTP_TIMEOUT_MS : CLOUD_TIMEOUT_MS),
        cleanup: () => {
          this.env.clearTimeout(entry.timer);
          signal?.removeEventListener('abort', onAbort);
        },
      };
      this.pending.set(requestId, entry);
      signal?.addEventListener('abort', onAbort);
      host.postMessage({ type: 'kelvra.host.request', requestId, request });
      this.watchHost();
    });
  }

  private onMessage(data: unknown) {
    if (!isObject(data)) return;
    this.checkHost();
    if (data.type === 'kelvra.host.response') this.onResponse(data);
    else if (data.type === 'kelvra.host.telemetry-message') this.onTelemetry(data.message);
  }

  private onResponse(data: Record<string, unknown>) {
    const requestId = data.requestId;
    if (typeof requestId !== 'string' || !REQUEST_ID_PATTERN.test(requestId)) return;
    const entry = this.pending.get(requestId);
    if (!entry) return;
    this.pending.delete(requestId);
    entry.cleanup();
    if (data.ok !== true) {
      entry.reject(new Error(typeof data.error === 'string' && data.error ? data.error : HOST_MESSAGES.failed));
      return;
    }
    if (entry.kind === 'http') {
      const result = parseHttpResult(data.result);
      if (result) entry.resolve(result);
      else entry.reject(new Error(HOST_MESSAGES.invalidHttp));
    } else {
      const result = parseCloudResult(data.result);
      if (result) entry.resolve(result);
      else entry.reject(new Error(HOST_MESSAGES.invalidCloud));
    }
  }

  private onTelemetry(message: unknown) {
    if (!isObject(message) || !LIVE_MESSAGE_TYPES.includes(message.type as LiveMessage['type'])) return;
    for (const listener of [...this.telemetryListeners]) listener(message as unknown as LiveMessage);
  }

  sendTelemetryCommand(command: TelemetryCommand) {
    try {
      this.host().postMessage({ type: 'kelvra.host.telemetry', command });
    } catch {
      // No host any more: nothing to tell.
    }
  }

  // The subscription is shared: the first listener subscribes, the last to
  // leave unsubscribes.
  subscribeTelemetry(listener: (message: LiveMessage) => void): () => void {
    this.telemetryListeners.add(listener);
    if (this.telemetryListeners.size === 1) this.sendTelemetryCommand('subscribe');
    return () => {
      if (!this.telemetryListeners.delete(listener)) return;
      if (this.telemetryListeners.size === 0) this.sendTelemetryCommand('unsubscribe');
    };
  }
}

declare global {
  interface Window {
    acquireVsCodeApi?: HostApiFactory;
  }
}

function browserEnvironment(): HostEnvironment {
  return {
    hostFactory: () => (typeof window === 'undefined' ? undefined : window.acquireVsCodeApi),
    listen: (handler) => {
      if (typeof window !== 'undefined') window.addEventListener('message', (event) => handler(event.data));
    },
    randomUUID:
      typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function'
        ? () => crypto.randomUUID()
        : undefined,
    now: () => Date.now(),
    random: () => Math.random(),
    setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
    clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
  };
}

let sharedTransport: HostTransport | undefined;

export function hostTransport(): HostTransport {
  sharedTransport ??= new HostTransport(browserEnvironment());
  return sharedTransport;
}
