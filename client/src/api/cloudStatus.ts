// Shape check of the cloud export status the server (or the IDE) reports.
// Anything that fails it is treated as no status at all.

export interface CloudSignalStatus {
  configured: boolean;
  enabled: boolean;
  exportedBatches: number;
  exportedItems: number;
  failedBatches: number;
  [key: string]: unknown;
}

export interface CloudStatus {
  connected: boolean;
  enabled: boolean;
  realm?: string;
  version: string;
  metrics: CloudSignalStatus;
  traces: CloudSignalStatus;
  [key: string]: unknown;
}

const VERSION_PATTERN = /^[A-Za-z0-9_-]{43}$/;

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function isSignalStatus(value: unknown): value is CloudSignalStatus {
  return (
    isObject(value) &&
    typeof value.configured === 'boolean' &&
    typeof value.enabled === 'boolean' &&
    typeof value.exportedBatches === 'number' &&
    typeof value.exportedItems === 'number' &&
    typeof value.failedBatches === 'number'
  );
}

export function isCloudStatus(value: unknown): value is CloudStatus {
  return (
    isObject(value) &&
    typeof value.connected === 'boolean' &&
    typeof value.enabled === 'boolean' &&
    (value.realm === undefined || typeof value.realm === 'string') &&
    typeof value.version === 'string' &&
    VERSION_PATTERN.test(value.version) &&
    isSignalStatus(value.metrics) &&
    isSignalStatus(value.traces)
  );
}
