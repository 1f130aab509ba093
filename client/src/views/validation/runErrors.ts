import { HttpError, errorText } from '../../api/restClient';

// The server explains a refused run in the "error" member of its answer
// (the checker is missing, a run failed...); say that rather than the status.
export function runErrorText(error: unknown): string {
  if (error instanceof HttpError) {
    try {
      const payload: unknown = JSON.parse(error.body);
      if (typeof payload === 'object' && payload !== null && 'error' in payload) {
        const message = (payload as { error: unknown }).error;
        if (typeof message === 'string' && message.trim()) return message.trim();
      }
    } catch {
      // Not JSON: the status line says what there is to say.
    }
  }
  return errorText(error, 'The validation run could not be started.');
}
