import type { ReactNode } from 'react';
import './panelHeader.css';

interface PanelHeaderProps {
  heading: ReactNode;
  // The full text behind a shortened heading, shown on hover.
  headingTitle?: string;
  // What the panel shows, as in "Close log detail".
  subject: string;
  onClose(): void;
  // Facts under the heading.
  children?: ReactNode;
}

// The top of a detail side panel: its heading, facts, and the close button.
export function PanelHeader({ heading, headingTitle, subject, onClose, children }: PanelHeaderProps) {
  return (
    <header className="panel-header">
      <div className="panel-heading">
        <h2 title={headingTitle}>{heading}</h2>
        {children}
      </div>
      <button type="button" className="icon-button" aria-label={`Close ${subject}`} title={`Close ${subject} (Escape)`} onClick={onClose}>
        ×
      </button>
    </header>
  );
}
