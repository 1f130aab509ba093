import type { ReactNode } from 'react';
import './placeholder.css';

export function PlaceholderView({ title, children }: { title: string; children: ReactNode }) {
  return (
    <div className="view scroll">
      <section className="placeholder" aria-label={title}>
        <h2>{title}</h2>
        {children}
      </section>
    </div>
  );
}
