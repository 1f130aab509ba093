// The elements whose keys belong to what the user is typing or choosing.
const TYPING_TAGS = new Set(['INPUT', 'TEXTAREA', 'SELECT']);

// Whether a key event's target is a field the user is typing in: single-key
// shortcuts and Escape-to-close leave such keys to the field. Read by shape
// (tag name and the editable flag) so any element, or none, can be asked.
export function isTypingTarget(target: EventTarget | null): boolean {
  const element = target as { tagName?: unknown; isContentEditable?: unknown } | null;
  if (!element) return false;
  if (typeof element.tagName === 'string' && TYPING_TAGS.has(element.tagName.toUpperCase())) return true;
  return element.isContentEditable === true;
}
