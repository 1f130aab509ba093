// One way to call the server: fetch on the page's own origin, or the IDE
// host transport when the page runs inside an IDE webview.
import { hostTransport, type HttpResult } from './hostTransport';

export class HttpError extends Error {
  constructor(
    readonly status: number,
    readonly statusText: string,
    readonly body: string,
  ) {
    super(`${status} ${statusText}`.trim());
    this.name = 'HttpError';
  }
}

export interface RequestOptions {
  body?: string;
  headers?: Record<string, string>;
  signal?: AbortSignal;
}

async function fetchText(method: string, path: string, options: RequestOptions): Promise<HttpResult> {
  const response = await fetch(path, {
    method,
    body: options.body,
    headers: options.headers,
    signal: options.signal,
    cache: 'no-store',
    credentials: 'same-origin',
  });
  const headers: Record<string, string> = {};
  response.headers.forEach((value, key) => {
    headers[key] = value;
  });
  return { status: response.status, statusText: response.statusText, body: await response.text(), headers };
}

export async function request(method: string, path: string, options: RequestOptions = {}): Promise<HttpResult> {
  const host = hostTransport();
  const result = host.isAvailable()
    ? await host.requestHttp(method, path, options.body, options.signal)
    : await fetchText(method, path, options);
  if (result.status < 200 || result.status > 299) {
    throw new HttpError(result.status, result.statusText, result.body);
  }
  return result;
}

function parseJson(result: HttpResult): unknown {
  return result.body === '' ? null : JSON.parse(result.body);
}

export async function getJson<T>(path: string, signal?: AbortSignal): Promise<T> {
  return parseJson(await request('GET', path, { signal })) as T;
}

// List routes may answer null for an empty list.
export async function getList<T>(path: string, signal?: AbortSignal): Promise<T[]> {
  const value = await getJson<T[] | null>(path, signal);
  return Array.isArray(value) ? value : [];
}

export async function postJson<T>(
  path: string,
  body: unknown,
  headers: Record<string, string> = {},
  signal?: AbortSignal,
): Promise<T> {
  const result = await request('POST', path, {
    body: body === undefined ? undefined : JSON.stringify(body),
    headers: { 'Content-Type': 'application/json', ...headers },
    signal,
  });
  return parseJson(result) as T;
}

export function isAbortError(error: unknown): boolean {
  return error instanceof DOMException && error.name === 'AbortError';
}

export function errorText(error: unknown, fallback: string): string {
  if (error instanceof Error && error.message) return error.message;
  return fallback;
}
