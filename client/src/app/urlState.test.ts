import { describe, expect, it } from 'vitest';
import type { FilterClause } from '../filters/types';
import { decodeClauses, encodeClauses, withUrlChanges } from './urlState';

describe('withUrlChanges', () => {
  it.each([
    ['sets a parameter and keeps the others', '?tab=logs&x=1', { tab: 'traces' }, '?tab=traces&x=1'],
    ['removes a parameter with null', '?tab=logs&trace=ab', { trace: null }, '?tab=logs'],
    ['leaves a parameter given as undefined', '?tab=logs', { trace: undefined }, '?tab=logs'],
    ['writes a list as repeated entries', '?tf=a%3D1', { tf: ['b=2', 'c!=3'] }, '?tf=b%3D2&tf=c%21%3D3'],
    ['removes a parameter with an empty list', '?tab=logs&tf=a%3D1', { tf: [] }, '?tab=logs'],
    ['gives an empty string when nothing is left', '?trace=ab', { trace: null }, ''],
  ])('%s', (_name, search, changes, expected) => {
    expect(withUrlChanges(search, changes)).toBe(expected);
  });
});

describe('filter clauses in the address', () => {
  const clauses: FilterClause[] = [
    { key: 'serviceName', op: 'eq', value: 'checkout' },
    { key: 'status', op: 'neq', value: 'error' },
    // Values may hold the separators and characters that need escaping.
    { key: 'bodyContains', op: 'eq', value: 'a=b & c!=d ?#%' },
    { key: 'traceId', op: 'eq', value: '' },
  ];

  it('survive a round trip through the query string', () => {
    const search = withUrlChanges('?tab=traces', { tf: encodeClauses(clauses) });
    expect(decodeClauses(new URLSearchParams(search).getAll('tf'))).toEqual(clauses);
  });

  it.each([
    ['no separator', 'serviceName'],
    ['no key', '=checkout'],
    ['only the negation mark', '!=checkout'],
  ])('drops an entry with %s', (_name, entry) => {
    expect(decodeClauses([entry, 'status=ok'])).toEqual([{ key: 'status', op: 'eq', value: 'ok' }]);
  });

  it('drops keys the view does not know', () => {
    expect(decodeClauses(['nosuch=1', 'status!=ok'], ['status'])).toEqual([{ key: 'status', op: 'neq', value: 'ok' }]);
  });
});
