import { describe, expect, it } from 'vitest';
import { isTypingTarget } from './typingTarget';

// Stand-ins with the two properties the check reads from an element.
const element = (tagName: string, isContentEditable = false) => ({ tagName, isContentEditable }) as unknown as EventTarget;

describe('isTypingTarget', () => {
  it.each([
    ['an input', element('INPUT'), true],
    ['a text area', element('TEXTAREA'), true],
    ['a select', element('SELECT'), true],
    ['a lower-case tag name (XHTML)', element('input'), true],
    ['an editable div', element('DIV', true), true],
    ['a button', element('BUTTON'), false],
    ['the body', element('BODY'), false],
    ['a list row', element('DIV'), false],
    ['the window (no tag name)', {} as EventTarget, false],
    ['no target', null, false],
  ])('%s', (_name, target, typing) => {
    expect(isTypingTarget(target)).toBe(typing);
  });
});
