import { describe, expect, it } from 'vitest';
import { isGzip, readImportAnswer } from './importAnswer';

describe('readImportAnswer', () => {
  it('reads a partial import with its failed lines', () => {
    const body = JSON.stringify({
      status: 'partial',
      lines: 3,
      imported: { spans: 2, metricPoints: 0, logRecords: 1 },
      failedLines: [{ line: 2, message: 'invalid JSON' }],
      moreFailedLines: 0,
      error: undefined,
      message: 'Imported 2 spans ... 1 line failed; the other lines were imported.',
    });
    const answer = readImportAnswer(400, body);
    expect(answer.status).toBe('partial');
    expect(answer.imported).toEqual({ spans: 2, metricPoints: 0, logRecords: 1 });
    expect(answer.failedLines).toEqual([{ line: 2, message: 'invalid JSON' }]);
  });

  it.each([
    ['a refusal in plain text', 403, 'origin not allowed\n', 'origin not allowed'],
    ['an empty body', 502, '', 'The server answered 502.'],
    ['JSON of another shape', 404, '{"error":"not found"}', '{"error":"not found"}'],
  ])('turns %s into a failed answer', (_name, status, body, error) => {
    const answer = readImportAnswer(status, body);
    expect(answer.status).toBe('failed');
    expect(answer.error).toBe(error);
    expect(answer.imported.spans).toBe(0);
  });
});

describe('isGzip', () => {
  it.each([
    [[0x1f, 0x8b, 8], true],
    [[0x7b, 0x22], false],
    [[0x1f], false],
  ])('%j → %s', (bytes, expected) => {
    expect(isGzip(new Uint8Array(bytes))).toBe(expected);
  });
});
