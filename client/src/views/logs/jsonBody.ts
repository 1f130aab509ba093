// Log bodies that hold JSON are shown pretty-printed with token colours.

export function prettyJsonBody(body: string): string | null {
  const trimmed = body.trim();
  if (!(trimmed.startsWith('{') || trimmed.startsWith('['))) return null;
  try {
    return JSON.stringify(JSON.parse(trimmed), null, 2);
  } catch {
    return null;
  }
}

export type JsonTokenType = 'key' | 'string' | 'number' | 'boolean' | 'null' | 'punctuation' | 'space';

export interface JsonToken {
  type: JsonTokenType;
  text: string;
}

const TOKEN = /("(?:[^"\\]|\\.)*")(\s*:)?|(-?\d+(?:\.\d+)?(?:[eE][+-]?\d+)?)|(true|false)|(null)|([{}[\],:])|(\s+)/gy;

// Splits pretty-printed JSON (as made by prettyJsonBody) into tokens.
export function tokenizeJson(text: string): JsonToken[] {
  const tokens: JsonToken[] = [];
  let position = 0;
  while (position < text.length) {
    TOKEN.lastIndex = position;
    const match = TOKEN.exec(text);
    if (!match) {
      tokens.push({ type: 'punctuation', text: text.slice(position) });
      break;
    }
    position = TOKEN.lastIndex;
    if (match[1] !== undefined) {
      tokens.push({ type: match[2] ? 'key' : 'string', text: match[1] });
      if (match[2]) tokens.push({ type: 'punctuation', text: match[2] });
    } else if (match[3] !== undefined) tokens.push({ type: 'number', text: match[3] });
    else if (match[4] !== undefined) tokens.push({ type: 'boolean', text: match[4] });
    else if (match[5] !== undefined) tokens.push({ type: 'null', text: match[5] });
    else if (match[6] !== undefined) tokens.push({ type: 'punctuation', text: match[6] });
    else tokens.push({ type: 'space', text: match[7] });
  }
  return tokens;
}
