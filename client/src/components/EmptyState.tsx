import type { ReactNode } from 'react';

export function EmptyState({ title, children, role }: { title: string; children?: ReactNode; role?: 'alert' | 'status' }) {
  return (
    <div className={`empty-state${role === 'alert' ? ' failed' : ''}`} role={role}>
      <p className="empty-state-title">{title}</p>
      {children && <div className="empty-state-body">{children}</div>}
    </div>
  );
}

// What a filtered list shows without rows: the failed query's error, the
// query under way, or the list's own empty text.
export function FilteredListEmpty({
  list,
  children,
}: {
  list: { isFiltered: boolean; isFiltering: boolean; filterError: string | null };
  children: ReactNode;
}) {
  if (list.filterError) {
    return (
      <EmptyState title="The filter could not be applied" role="alert">
        <p>{list.filterError}</p>
      </EmptyState>
    );
  }
  if (list.isFiltered && list.isFiltering) return <EmptyState title="Filtering…" role="status" />;
  return <>{children}</>;
}
