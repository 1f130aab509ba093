// The server's answer to an import of OTLP JSON lines (POST /api/import),
// and how the explorer reads it.

export interface ImportAnswer {
  status: 'imported' | 'partial' | 'failed';
  lines: number;
  imported: { spans: number; metricPoints: number; logRecords: number };
  failedLines: { line: number; message: string }[];
  moreFailedLines: number;
  error?: string;
  message: string;
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

// The answer from a response of any status: an import that failed still
// answers with its counts. A body of another shape (a refused request, a
// proxy's error page) becomes a failed answer whose message is that body.
export function readImportAnswer(status: number, body: string): ImportAnswer {
  let parsed: unknown = null;
  try {
    parsed = JSON.parse(body);
  } catch {
    // not JSON: handled below
  }
  if (isObject(parsed) && typeof parsed.status === 'string' && isObject(parsed.imported)) {
    const imported = parsed.imported;
    const count = (value: unknown) => (typeof value === 'number' ? value : 0);
    const failed = Array.isArray(parsed.failedLines) ? parsed.failedLines.filter(isObject) : [];
    return {
      status: parsed.status === 'imported' || parsed.status === 'partial' ? parsed.status : 'failed',
      lines: count(parsed.lines),
      imported: {
        spans: count(imported.spans),
        metricPoints: count(imported.metricPoints),
        logRecords: count(imported.logRecords),
      },
      failedLines: failed.map((f) => ({ line: count(f.line), message: String(f.message ?? '') })),
      moreFailedLines: count(parsed.moreFailedLines),
      error: typeof parsed.error === 'string' ? parsed.error : undefined,
      message: typeof parsed.message === 'string' ? parsed.message : '',
    };
  }
  const text = body.trim() || `The server answered ${status}.`;
  return {
    status: 'failed',
    lines: 0,
    imported: { spans: 0, metricPoints: 0, logRecords: 0 },
    failedLines: [],
    moreFailedLines: 0,
    error: text,
    message: `Nothing was imported: ${text}`,
  };
}

// True when `head` (the first bytes of a file) starts a gzip stream.
export function isGzip(head: Uint8Array): boolean {
  return head.length >= 2 && head[0] === 0x1f && head[1] === 0x8b;
}
