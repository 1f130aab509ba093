import type { ReactNode } from 'react';
import type { AttributeMap, AttributeValue } from '../telemetry/types';

export function attributeText(value: AttributeValue | undefined): string {
  if (typeof value === 'string') return value;
  return JSON.stringify(value ?? null);
}

export function attributeEntries(attributes: AttributeMap | undefined, filter = ''): [string, string][] {
  const needle = filter.trim().toLowerCase();
  return Object.keys(attributes ?? {})
    .sort()
    .map((key): [string, string] => [key, attributeText(attributes![key])])
    .filter(([key, value]) => needle === '' || key.toLowerCase().includes(needle) || value.toLowerCase().includes(needle));
}

export function AttributeTable({
  attributes,
  filter,
  emptyText = 'No attributes',
  caption,
}: {
  attributes: AttributeMap | undefined;
  filter?: string;
  emptyText?: string;
  caption?: string;
}) {
  const entries = attributeEntries(attributes, filter);
  if (entries.length === 0) return <p className="muted small">{emptyText}</p>;
  return (
    <table className="kv-table">
      {caption && <caption className="visually-hidden">{caption}</caption>}
      <tbody>
        {entries.map(([key, value]) => (
          <tr key={key}>
            <th scope="row">{key}</th>
            <td>{value}</td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

export function KeyValueRows({ rows }: { rows: [string, ReactNode][] }) {
  return (
    <table className="kv-table">
      <tbody>
        {rows.map(([key, value]) => (
          <tr key={key}>
            <th scope="row">{key}</th>
            <td>{value}</td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}
