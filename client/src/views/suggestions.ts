import { fetchSuggestions, type SuggestionRoute } from '../api/endpoints';
import type { StructuredQuery } from '../api/queryString';
import { removeClause } from '../filters/filterLogic';
import type { FilterClause, FilterDefinition, SuggestionSource } from '../filters/types';

// Suggestions for a field come with every other clause applied but not the
// field's own, so the box being typed into does not narrow itself.
export function serverSuggestionSource(
  route: SuggestionRoute,
  toQuery: (clauses: FilterClause[]) => StructuredQuery,
  clauses: FilterClause[],
  definitions: FilterDefinition[],
): SuggestionSource {
  const suggestible = new Set(definitions.filter((def) => def.suggestible).map((def) => def.key));
  return async (key, prefix, signal) => {
    if (!suggestible.has(key)) return [];
    return fetchSuggestions(route, toQuery(removeClause(clauses, key)), key, prefix, signal);
  };
}
