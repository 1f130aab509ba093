// Query strings of the list and suggestion routes, built from a structured
// query so every view speaks the same filter grammar.

export interface RangeBounds {
  gt?: number;
  gte?: number;
  lt?: number;
  lte?: number;
}

export interface TimeBounds {
  after?: string;
  before?: string;
  from?: string;
  to?: string;
}

export interface StructuredQuery {
  query?: string;
  limit?: number;
  filters?: Record<string, string>;
  excludes?: Record<string, string>;
  ranges?: Record<string, RangeBounds>;
  time?: TimeBounds;
}

const RANGE_BOUNDS: (keyof RangeBounds)[] = ['gt', 'gte', 'lt', 'lte'];
const TIME_BOUNDS: (keyof TimeBounds)[] = ['after', 'before', 'from', 'to'];

export function queryParams(q: StructuredQuery): URLSearchParams {
  const params = new URLSearchParams();
  if (q.query && q.query.length > 0) params.append('query', q.query);
  if (q.limit !== undefined) params.append('limit', String(q.limit));
  for (const [key, value] of Object.entries(q.filters ?? {})) {
    if (value !== '') params.append(`filter[${key}][eq]`, value);
  }
  for (const [key, value] of Object.entries(q.excludes ?? {})) {
    if (value !== '') params.append(`filter[${key}][neq]`, value);
  }
  for (const [key, bounds] of Object.entries(q.ranges ?? {})) {
    for (const bound of RANGE_BOUNDS) {
      const value = bounds[bound];
      if (value !== undefined && Number.isFinite(value)) params.append(`range[${key}][${bound}]`, String(value));
    }
  }
  for (const bound of TIME_BOUNDS) {
    const value = q.time?.[bound];
    if (value) params.append(`time[${bound}]`, value);
  }
  return params;
}

export function buildQueryString(q: StructuredQuery): string {
  const text = queryParams(q).toString();
  return text ? `?${text}` : '';
}

export function buildSuggestionQueryString(q: StructuredQuery, field: string, prefix: string): string {
  const params = queryParams({ ...q, limit: undefined });
  params.append('field', field);
  params.append('limit', '20');
  if (prefix.trim() !== '') params.append('prefix', prefix);
  return `?${params.toString()}`;
}
