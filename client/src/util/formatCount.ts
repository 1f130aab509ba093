// A whole number with thousands separators, the text toLocaleString('en-US')
// gives it, made without the browser's number formatting: its first use
// takes tens of milliseconds, and the first screen shows counts at once.
export function formatCount(n: number): string {
  if (!Number.isSafeInteger(n)) return n.toLocaleString('en-US');
  const digits = String(Math.abs(n));
  let text = '';
  for (let i = 0; i < digits.length; i++) {
    if (i > 0 && (digits.length - i) % 3 === 0) text += ',';
    text += digits[i];
  }
  return n < 0 || Object.is(n, -0) ? `-${text}` : text;
}
