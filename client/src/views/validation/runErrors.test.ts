import { describe, expect, it } from 'vitest';
import { HttpError } from '../../api/restClient';
import { runErrorText } from './runErrors';

describe('runErrorText', () => {
  it.each([
    ['the server’s explanation', new HttpError(503, 'Service Unavailable', '{"error":"validation runner unavailable","nextAction":{}}'), 'validation runner unavailable'],
    ['the status when the body is not JSON', new HttpError(502, 'Bad Gateway', '<html>'), '502 Bad Gateway'],
    ['the status when the error is empty', new HttpError(409, 'Conflict', '{"error":" "}'), '409 Conflict'],
    ['the status when the error is not text', new HttpError(409, 'Conflict', '{"error":{"kind":"x"}}'), '409 Conflict'],
    ['a network failure’s message', new TypeError('Failed to fetch'), 'Failed to fetch'],
    ['a fallback for anything else', 'boom', 'The validation run could not be started.'],
  ])('reads %s', (_name, error, text) => {
    expect(runErrorText(error)).toBe(text);
  });
});
