import { useEffect, useRef } from 'react';
import { SHORTCUT_HELP } from './shortcuts';
import './helpDialog.css';

export function HelpDialog({ onClose }: { onClose(): void }) {
  const dialogRef = useRef<HTMLDivElement>(null);

  // Focus moves into the dialog and returns to where it was on close.
  useEffect(() => {
    const previous = document.activeElement as HTMLElement | null;
    dialogRef.current?.focus();
    return () => previous?.focus?.();
  }, []);

  return (
    <div
      className="dialog-backdrop"
      onPointerDown={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
    >
      <div
        ref={dialogRef}
        className="dialog"
        role="dialog"
        aria-modal="true"
        aria-labelledby="help-title"
        tabIndex={-1}
        onKeyDown={(event) => {
          if (event.key === 'Escape') {
            event.preventDefault();
            event.stopPropagation();
            onClose();
          } else if (event.key === 'Tab') {
            event.preventDefault();
          }
        }}
      >
        <div className="dialog-header">
          <h2 id="help-title">Keyboard shortcuts</h2>
          <button type="button" className="icon-button" aria-label="Close keyboard shortcuts" onClick={onClose}>
            ×
          </button>
        </div>
        <table className="shortcut-table">
          <tbody>
            {SHORTCUT_HELP.map(([key, text]) => (
              <tr key={key}>
                <th scope="row">
                  <kbd>{key}</kbd>
                </th>
                <td>{text}</td>
              </tr>
            ))}
          </tbody>
        </table>
      </div>
    </div>
  );
}
