import { useMemo } from 'react';
import { serviceColor } from '../../util/serviceColor';
import { useDarkScheme } from '../../util/useColorScheme';
import { formatDurationMs } from '../../util/time';
import { layoutServiceGraph, type ServiceGraph, type ServiceGraphEdge } from './serviceGraph';
import { formatCount } from '../../util/formatCount';

const NODE_WIDTH = 168;
const NODE_HEIGHT = 34;
const COLUMN_GAP = 96;
const ROW_GAP = 18;
const MARGIN = 12;

function edgeText(edge: ServiceGraphEdge): string {
  const calls = `${formatCount(edge.callCount)} call${edge.callCount === 1 ? '' : 's'}`;
  const errors = edge.errorCount > 0 ? `, ${formatCount(edge.errorCount)} failed` : '';
  return `${edge.caller} calls ${edge.callee}: ${calls}${errors}, p95 ${formatDurationMs(edge.p95DurationMs)}`;
}

// Which service calls which, drawn left to right by call depth. Services
// that only appear as a client span's peer (a database, an outside API) are
// drawn dashed.
export function ServiceGraphView({ graph }: { graph: ServiceGraph }) {
  const dark = useDarkScheme();
  const layout = useMemo(() => layoutServiceGraph(graph), [graph]);
  if (graph.edges.length === 0) {
    return (
      <p className="muted small service-graph-empty">
        No calls between services yet: they show once a span's parent belongs to another service.
      </p>
    );
  }
  const position = new Map(
    layout.nodes.map((node) => [
      node.name,
      { x: MARGIN + node.column * (NODE_WIDTH + COLUMN_GAP), y: MARGIN + node.row * (NODE_HEIGHT + ROW_GAP) },
    ]),
  );
  const width = MARGIN * 2 + layout.columns * NODE_WIDTH + Math.max(0, layout.columns - 1) * COLUMN_GAP;
  const height = MARGIN * 2 + layout.rows * NODE_HEIGHT + Math.max(0, layout.rows - 1) * ROW_GAP + 16;

  return (
    <figure className="service-graph">
      <figcaption className="visually-hidden">Calls between services</figcaption>
      <div className="service-graph-scroll">
        <svg width={width} height={height} viewBox={`0 0 ${width} ${height}`} aria-hidden="true">
          <defs>
            <marker id="service-graph-arrow" viewBox="0 0 10 10" refX="9" refY="5" markerWidth="7" markerHeight="7" orient="auto-start-reverse">
              <path d="M0,0 L10,5 L0,10 z" className="service-graph-arrowhead" />
            </marker>
          </defs>
          {graph.edges.map((edge) => {
            const from = position.get(edge.caller)!;
            const to = position.get(edge.callee)!;
            const x1 = from.x + NODE_WIDTH;
            const y1 = from.y + NODE_HEIGHT / 2;
            const x2 = to.x;
            const y2 = to.y + NODE_HEIGHT / 2;
            // A call back to the left (or to itself) loops below the boxes.
            const backwards = x2 <= x1;
            const d = backwards
              ? `M${from.x + NODE_WIDTH / 2},${from.y + NODE_HEIGHT} C${from.x + NODE_WIDTH / 2},${from.y + NODE_HEIGHT + 40} ${to.x + NODE_WIDTH / 2},${to.y + NODE_HEIGHT + 40} ${to.x + NODE_WIDTH / 2 + 6},${to.y + NODE_HEIGHT}`
              : `M${x1},${y1} C${x1 + COLUMN_GAP / 2},${y1} ${x2 - COLUMN_GAP / 2},${y2} ${x2},${y2}`;
            const labelX = backwards ? (from.x + to.x) / 2 + NODE_WIDTH / 2 : (x1 + x2) / 2;
            const labelY = backwards ? Math.max(from.y, to.y) + NODE_HEIGHT + 30 : (y1 + y2) / 2 - 5;
            return (
              <g key={`${edge.caller}>${edge.callee}`} className={`service-graph-edge${edge.errorCount > 0 ? ' failing' : ''}`}>
                <title>{edgeText(edge)}</title>
                <path d={d} markerEnd="url(#service-graph-arrow)" />
                <text x={labelX} y={labelY} textAnchor="middle">
                  {formatCount(edge.callCount)}
                  {edge.errorCount > 0 ? ` · ${edge.errorCount} ✕` : ''}
                </text>
              </g>
            );
          })}
          {layout.nodes.map((node) => {
            const { x, y } = position.get(node.name)!;
            return (
              <g key={node.name} className={`service-graph-node${node.uninstrumented ? ' peer' : ''}`}>
                <title>{node.uninstrumented ? `${node.name} (named by client spans; sends no telemetry)` : node.name}</title>
                <rect className="service-graph-box" x={x} y={y} width={NODE_WIDTH} height={NODE_HEIGHT} rx={6} />
                <rect x={x} y={y} width={5} height={NODE_HEIGHT} rx={2} fill={serviceColor(node.name, dark)} />
                <text x={x + 14} y={y + NODE_HEIGHT / 2 + 4}>
                  {node.name.length > 22 ? `${node.name.slice(0, 21)}…` : node.name}
                </text>
              </g>
            );
          })}
        </svg>
      </div>
      <ul className="visually-hidden" aria-label="Calls between services">
        {graph.edges.map((edge) => (
          <li key={`${edge.caller}>${edge.callee}`}>{edgeText(edge)}</li>
        ))}
      </ul>
    </figure>
  );
}
