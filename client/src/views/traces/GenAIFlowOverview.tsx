import { useEffect, useLayoutEffect, useMemo, useRef, useState, type MouseEvent } from 'react';
import type { GenAIFlowNode, GenAITraceSummary } from '../../telemetry/types';
import {
  flowNodeDescription,
  GENAI_FILTER_LABELS,
  nodeCounters,
  nodeDurationText,
  spanIdForNode,
  type GenAIFilter,
  type GenAIFilterKind,
} from './genaiFilters';
import { flowOrientation, flowViewKey, layoutFlow, NODE_HEIGHT, NODE_WIDTH } from './genaiFlowLayout';

const KIND_ICONS: Record<string, string> = {
  llm: '✦',
  tool: '⚒',
  agent: '◉',
  workflow: '⇶',
  retrieval: '⌕',
  loop: '↻',
};
const ZOOM_STEPS = [0.5, 0.67, 0.8, 1, 1.25, 1.5, 2];
// The vertical drawing grows with the flow; past this it scrolls.
const VERTICAL_MAX_VIEW_HEIGHT = 360;

interface GenAIFlowOverviewProps {
  genAI: GenAITraceSummary;
  selectedSpanId: string | null;
  filter: GenAIFilter | null;
  onFilterChange(filter: GenAIFilter | null): void;
  onSelectSpan(spanId: string): void;
}

// The agent flow above the waterfall: one box per step, edges along span
// links or the step tree, with zoom, re-centring and collapse.
export function GenAIFlowOverview({ genAI, selectedSpanId, filter, onFilterChange, onSelectSpan }: GenAIFlowOverviewProps) {
  const nodes = useMemo(() => genAI.flowNodes ?? [], [genAI.flowNodes]);
  const edges = useMemo(() => genAI.flowEdges ?? [], [genAI.flowEdges]);
  const areaRef = useRef<HTMLDivElement>(null);
  const viewportRef = useRef<HTMLDivElement>(null);
  const [areaWidth, setAreaWidth] = useState<number | null>(null);
  const [zoomIndex, setZoomIndex] = useState(ZOOM_STEPS.indexOf(1));
  const [collapsed, setCollapsed] = useState(false);

  useLayoutEffect(() => {
    const area = areaRef.current;
    if (!area) return;
    const measure = () => setAreaWidth(area.clientWidth || null);
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(area);
    return () => observer.disconnect();
  }, []);

  const orientation = flowOrientation(areaWidth);
  const viewKey = flowViewKey(nodes, orientation);
  // Boxes start at the smallest height and grow to the tallest content.
  const [nodeHeight, setNodeHeight] = useState({ key: viewKey, height: NODE_HEIGHT });
  const height = nodeHeight.key === viewKey ? nodeHeight.height : NODE_HEIGHT;
  const layout = useMemo(() => layoutFlow(nodes, edges, orientation, height), [nodes, edges, orientation, height]);
  const contentRef = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const content = contentRef.current;
    if (!content) return;
    let needed = NODE_HEIGHT;
    for (const box of content.querySelectorAll<HTMLElement>('.genai-node')) {
      const body = box.querySelector<HTMLElement>('.genai-node-body');
      if (!body) continue;
      const style = getComputedStyle(box);
      const frame =
        parseFloat(style.paddingTop) + parseFloat(style.paddingBottom) + parseFloat(style.borderTopWidth) + parseFloat(style.borderBottomWidth);
      needed = Math.max(needed, Math.ceil(body.offsetHeight + frame));
    }
    if (needed !== height) setNodeHeight({ key: viewKey, height: needed });
  }, [layout, viewKey, height]);
  const zoom = ZOOM_STEPS[zoomIndex];

  const recentre = () => {
    setZoomIndex(ZOOM_STEPS.indexOf(1));
    const viewport = viewportRef.current;
    if (viewport) {
      viewport.scrollLeft = Math.max(0, (viewport.scrollWidth - viewport.clientWidth) / 2);
      viewport.scrollTop = 0;
    }
  };
  // A different flow or orientation starts unzoomed at the start.
  useEffect(() => {
    setZoomIndex(ZOOM_STEPS.indexOf(1));
    const viewport = viewportRef.current;
    if (viewport) {
      viewport.scrollLeft = 0;
      viewport.scrollTop = 0;
    }
  }, [viewKey]);

  const selectedNodeIds = useMemo(() => {
    const ids = new Set<string>();
    if (!selectedSpanId) return ids;
    for (const node of nodes) {
      if (node.spanId === selectedSpanId || node.groupedSpanIds.includes(selectedSpanId)) ids.add(node.nodeId);
    }
    return ids;
  }, [nodes, selectedSpanId]);

  const applyFilter = (event: MouseEvent, kind: GenAIFilterKind, node: GenAIFlowNode) => {
    event.stopPropagation();
    const same = filter?.kind === kind && filter.nodeId === node.nodeId;
    onFilterChange(same ? null : { kind, nodeId: node.nodeId });
  };

  const viewHeight = orientation === 'horizontal' ? layout.viewHeight : Math.min(layout.height, VERTICAL_MAX_VIEW_HEIGHT);

  return (
    <section className={`genai-flow ${orientation}`} aria-label="Agent flow" data-orientation={orientation} ref={areaRef}>
      <div className="genai-flow-toolbar">
        <span className="genai-flow-title">Agent flow</span>
        <span className="muted small">
          {nodes.length} step{nodes.length === 1 ? '' : 's'} · {orientation}
        </span>
        <span className="genai-flow-tools">
          <button type="button" className="icon-button" aria-label="Zoom out" title="Zoom out" disabled={collapsed || zoomIndex === 0} onClick={() => setZoomIndex((i) => Math.max(0, i - 1))}>
            −
          </button>
          <span className="muted small genai-flow-zoom" aria-live="polite">
            {Math.round(zoom * 100)}%
          </span>
          <button type="button" className="icon-button" aria-label="Zoom in" title="Zoom in" disabled={collapsed || zoomIndex === ZOOM_STEPS.length - 1} onClick={() => setZoomIndex((i) => Math.min(ZOOM_STEPS.length - 1, i + 1))}>
            +
          </button>
          <button type="button" className="icon-button" aria-label="Re-centre" title="Re-centre" disabled={collapsed} onClick={recentre}>
            ⊙
          </button>
          <button
            type="button"
            className="icon-button"
            aria-label={collapsed ? 'Expand agent flow' : 'Collapse agent flow'}
            aria-expanded={!collapsed}
            title={collapsed ? 'Expand' : 'Collapse'}
            onClick={() => setCollapsed((c) => !c)}
          >
            {collapsed ? '▸' : '▾'}
          </button>
        </span>
      </div>
      {!collapsed && (
        <div className="genai-flow-viewport" ref={viewportRef} style={{ height: viewHeight * Math.min(zoom, 1) + 2 }}>
          <div className="genai-flow-canvas" style={{ width: layout.width * zoom, height: layout.height * zoom }}>
            <div
              className="genai-flow-content"
              ref={contentRef}
              style={{ width: layout.width, height: layout.height, transform: `scale(${zoom})` }}
            >
              <svg className="genai-flow-edges" width={layout.width} height={layout.height} aria-hidden="true">
                <defs>
                  <marker id="genai-arrow" viewBox="0 0 8 8" refX="7" refY="4" markerWidth="7" markerHeight="7" orient="auto-start-reverse">
                    <path d="M0,0 L8,4 L0,8 z" />
                  </marker>
                </defs>
                {layout.edges.map((edge) => (
                  <path key={`${edge.source}>${edge.target}`} d={edge.path} markerEnd="url(#genai-arrow)" />
                ))}
              </svg>
              {layout.nodes.map(({ node, x, y }) => (
                <FlowNodeBox
                  key={node.nodeId}
                  node={node}
                  x={x}
                  y={y}
                  height={layout.nodeHeight}
                  selected={selectedNodeIds.has(node.nodeId)}
                  filter={filter}
                  onSelect={() => onSelectSpan(spanIdForNode(node))}
                  onFilter={applyFilter}
                />
              ))}
            </div>
          </div>
        </div>
      )}
    </section>
  );
}

interface FlowNodeBoxProps {
  node: GenAIFlowNode;
  x: number;
  y: number;
  height: number;
  selected: boolean;
  filter: GenAIFilter | null;
  onSelect(): void;
  onFilter(event: MouseEvent, kind: GenAIFilterKind, node: GenAIFlowNode): void;
}

// A node shows all it carries: the name wraps between words, models and
// counters take their own lines, and the tooltip repeats every fact.
function FlowNodeBox({ node, x, y, height, selected, filter, onSelect, onFilter }: FlowNodeBoxProps) {
  const counters = nodeCounters(node);
  const models = node.modelNames.join(', ');
  return (
    <div
      role="button"
      tabIndex={0}
      className={`genai-node kind-${node.kind}${selected ? ' selected' : ''}${node.statusCode === 'ERROR' ? ' error' : ''}`}
      style={{ left: x, top: y, width: NODE_WIDTH, height }}
      data-node-id={node.nodeId}
      data-kind={node.kind}
      title={flowNodeDescription(node)}
      onClick={onSelect}
      onKeyDown={(event) => {
        if (event.key === 'Enter' || event.key === ' ') {
          event.preventDefault();
          onSelect();
        }
      }}
    >
      <div className="genai-node-body">
        <div className="genai-node-title">
          <span className="genai-node-icon" aria-hidden="true">
            {KIND_ICONS[node.kind] ?? '•'}
          </span>
          <span className="genai-node-name">{node.name}</span>
        </div>
        {models && <div className="genai-node-models">{models}</div>}
        <div className="genai-node-meta">
          {counters.map(({ kind, text }) => (
            <button
              key={kind}
              type="button"
              className={`genai-counter counter-${kind}${filter?.kind === kind && filter.nodeId === node.nodeId ? ' active' : ''}`}
              title={`Highlight ${kind === 'loop' ? 'the spans of this loop' : `the ${GENAI_FILTER_LABELS[kind]} spans of this step`}`}
              onClick={(event) => onFilter(event, kind, node)}
            >
              {text}
            </button>
          ))}
          <span className="genai-node-duration">{nodeDurationText(node)}</span>
        </div>
      </div>
    </div>
  );
}
