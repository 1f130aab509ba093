// How the Cloud view talks to the server: over REST with a browser session
// in a standalone browser, or through the IDE host's cloud actions.
import { isCloudStatus, type CloudStatus } from '../../api/cloudStatus';
import { API_PATHS } from '../../api/endpoints';
import { HOST_MESSAGES, hostTransport, type CloudAction, type CloudPayload } from '../../api/hostTransport';
import { HttpError, getJson, request } from '../../api/restClient';
import { BrowserSession, type SessionAnswer } from './cloudSession';
import { CLOUD_MESSAGES } from './cloudControls';

// A refused or failed cloud request, with the server's message.
export class CloudRequestError extends Error {
  constructor(
    message: string,
    readonly status: number,
  ) {
    super(message);
    this.name = 'CloudRequestError';
  }
}

export function isCloudTimeout(error: unknown): boolean {
  return error instanceof Error && error.message === HOST_MESSAGES.cloudTimeout;
}

function parseBody(text: string): unknown {
  try {
    return text === '' ? null : JSON.parse(text);
  } catch {
    return null;
  }
}

function serverError(error: unknown): Error {
  if (error instanceof HttpError) {
    const body = parseBody(error.body) as { error?: unknown } | null;
    const message = body && typeof body.error === 'string' ? body.error : CLOUD_MESSAGES.requestFailed;
    return new CloudRequestError(message, error.status);
  }
  return error instanceof Error ? error : new Error(CLOUD_MESSAGES.requestFailed);
}

export async function loadCloudStatus(signal?: AbortSignal): Promise<CloudStatus> {
  const value = await getJson<unknown>(API_PATHS.cloudExport, signal);
  if (!isCloudStatus(value)) throw new Error(CLOUD_MESSAGES.invalidStatus);
  return value;
}

export type Mutation =
  | { kind: 'connect'; realm: string; accessToken: string; expectedVersion: string }
  | { kind: 'set-enabled'; enabled: boolean; expectedVersion: string }
  | { kind: 'forget'; expectedVersion: string };

export interface CloudClient {
  readonly inIde: boolean;
  // Sets up the controls; the warning, if any, is shown as a control error.
  initialize(): Promise<{ status: CloudStatus | null; warning: string }>;
  mutate(mutation: Mutation): Promise<CloudStatus>;
  // After the server said the session is no longer valid.
  renewSession(): Promise<void>;
}

function browserSession(): BrowserSession {
  return new BrowserSession({
    async post(launchToken, storedToken): Promise<SessionAnswer> {
      const headers: Record<string, string> = {
        'Content-Type': 'application/json',
        'X-Kelvra-Browser-Request': '1',
      };
      if (storedToken) headers['X-Kelvra-Browser-Token'] = storedToken;
      const response = await fetch(API_PATHS.cloudBrowserSession, {
        method: 'POST',
        headers,
        body: JSON.stringify({ launchToken }),
        cache: 'no-store',
        credentials: 'same-origin',
      });
      return { status: response.status, body: parseBody(await response.text()) };
    },
    storage: (() => {
      try {
        return window.sessionStorage;
      } catch {
        return null;
      }
    })(),
    location: () => window.location.href,
    replaceLocation: (href) => window.history.replaceState(window.history.state, '', href),
  });
}

const MUTATION_PATHS = {
  connect: API_PATHS.cloudExport,
  'set-enabled': API_PATHS.cloudExportEnabled,
  forget: API_PATHS.cloudExportForget,
} as const;

function mutationBody(mutation: Mutation): Record<string, unknown> {
  switch (mutation.kind) {
    case 'connect':
      return { realm: mutation.realm, accessToken: mutation.accessToken, expectedVersion: mutation.expectedVersion };
    case 'set-enabled':
      return { enabled: mutation.enabled, expectedVersion: mutation.expectedVersion };
    case 'forget':
      return { expectedVersion: mutation.expectedVersion };
  }
}

// The standalone browser: a browser session obtained with the launch token.
export function restCloudClient(): CloudClient {
  const session = browserSession();
  let token = '';
  return {
    inIde: false,
    async initialize() {
      const obtained = await session.obtain();
      token = obtained.token;
      return { status: null, warning: obtained.warning };
    },
    async mutate(mutation) {
      let result;
      try {
        result = await request('POST', MUTATION_PATHS[mutation.kind], {
          body: JSON.stringify(mutationBody(mutation)),
          headers: {
            'Content-Type': 'application/json',
            'X-Kelvra-Browser-Request': '1',
            'X-Kelvra-Browser-Token': token,
          },
        });
      } catch (error) {
        throw serverError(error);
      }
      const value = parseBody(result.body);
      if (!isCloudStatus(value)) throw new Error(CLOUD_MESSAGES.invalidStatus);
      return value;
    },
    async renewSession() {
      session.discard();
      token = '';
      token = (await session.obtain()).token;
    },
  };
}

// Inside the IDE: the host holds the credentials and performs the changes.
export function ideCloudClient(): CloudClient {
  const host = hostTransport();
  const call = async (action: CloudAction, payload?: CloudPayload) => {
    const result = await host.requestCloud(action, payload);
    // An answer without a valid status is reconciled over REST.
    return result.status ?? (await loadCloudStatus());
  };
  return {
    inIde: true,
    async initialize() {
      const result = await host.requestCloud('initialize');
      return { status: result.status ?? null, warning: result.warning ?? '' };
    },
    mutate(mutation) {
      switch (mutation.kind) {
        case 'connect':
          return call('connect', {
            realm: mutation.realm,
            accessToken: mutation.accessToken,
            expectedVersion: mutation.expectedVersion,
          });
        case 'set-enabled':
          return call('set-enabled', { enabled: mutation.enabled, expectedVersion: mutation.expectedVersion });
        case 'forget':
          return call('forget', { expectedVersion: mutation.expectedVersion });
      }
    },
    async renewSession() {
      await host.requestCloud('initialize');
    },
  };
}

export function defaultCloudClient(): CloudClient {
  return hostTransport().isAvailable() ? ideCloudClient() : restCloudClient();
}
