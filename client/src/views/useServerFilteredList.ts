import { useEffect, useState } from 'react';
import { isAbortError, errorText } from '../api/restClient';
import type { FilterClause } from '../filters/types';

export interface FilteredList<T> {
  items: T[];
  isFiltered: boolean;
  isFiltering: boolean;
  // The failed query's text; the list then shows it in place of rows.
  filterError: string | null;
}

interface Answer<T> {
  clauses: FilterClause[];
  items: T[] | null;
  error: string | null;
}

// Without clauses a list view shows the live list; with clauses it shows
// the server's answer for them, asked again whenever the clauses change or a
// new live list arrives, so a filtered view follows live data. Rows answered
// for other clauses are never shown under the current ones: until the first
// answer for new clauses arrives the list is empty (and busy), and a failed
// query shows its error instead of older rows.
export function useServerFilteredList<T>(
  clauses: FilterClause[],
  liveItems: T[],
  query: (clauses: FilterClause[], signal: AbortSignal) => Promise<T[]>,
  failText: string,
): FilteredList<T> {
  const [answer, setAnswer] = useState<Answer<T> | null>(null);
  const [isFiltering, setIsFiltering] = useState(false);
  const isFiltered = clauses.length > 0;

  useEffect(() => {
    if (!isFiltered) {
      setAnswer(null);
      setIsFiltering(false);
      return;
    }
    const controller = new AbortController();
    setIsFiltering(true);
    query(clauses, controller.signal).then(
      (items) => {
        if (controller.signal.aborted) return;
        setAnswer({ clauses, items, error: null });
        setIsFiltering(false);
      },
      (error: unknown) => {
        if (controller.signal.aborted || isAbortError(error)) return;
        setAnswer({ clauses, items: null, error: errorText(error, failText) });
        setIsFiltering(false);
      },
    );
    return () => controller.abort();
  }, [clauses, liveItems, query, failText, isFiltered]);

  if (!isFiltered) return { items: liveItems, isFiltered, isFiltering: false, filterError: null };
  const current = answer && answer.clauses === clauses ? answer : null;
  return {
    items: current?.items ?? [],
    isFiltered,
    isFiltering,
    filterError: current?.error ?? null,
  };
}
