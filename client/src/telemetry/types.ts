// The JSON shapes the server sends (REST answers and live updates). Fields
// the server leaves out when empty are optional here.

export type AttributeValue =
  | string
  | number
  | boolean
  | null
  | AttributeValue[]
  | { [key: string]: AttributeValue };

export type AttributeMap = Record<string, AttributeValue> | null;

export interface Resource {
  serviceName?: string;
  attributes?: AttributeMap;
  schemaUrl?: string;
}

export interface Scope {
  name?: string;
  version?: string;
  schemaUrl?: string;
}

export interface SpanPreview {
  spanId: string;
  name: string;
  kind: string;
  durationMs: number;
  statusCode: string;
  serviceName?: string;
}

export type TraceStatus = 'ok' | 'error' | 'mixed' | 'unset';

export interface TraceSummary {
  traceId: string;
  rootSpanName: string;
  serviceName?: string;
  spanCount: number;
  durationMs: number;
  status: TraceStatus | string;
  isGenAI?: boolean;
  spans?: SpanPreview[];
  // Every service among all the trace's spans, sorted (older servers leave it out).
  serviceNames?: string[];
  // The earliest span start.
  startTimeUnixNano?: string;
}

export interface SpanEvent {
  name: string;
  timeUnixNano: string;
  attributes?: AttributeMap;
}

export interface SpanLink {
  traceId: string;
  spanId: string;
  attributes?: AttributeMap;
}

export interface Span {
  traceId: string;
  spanId: string;
  parentSpanId?: string;
  name: string;
  kind: string;
  startTimeUnixNano: string;
  endTimeUnixNano: string;
  durationMs: number;
  status: { code: string; message?: string };
  attributes?: AttributeMap;
  events?: SpanEvent[] | null;
  links?: SpanLink[] | null;
  resource?: Resource;
  scope?: Scope;
}

export interface GenAITokenUsage {
  input: number;
  output: number;
  total: number;
}

// "llm", "tool", "agent", "workflow", "retrieval", "genai", or "loop" for a
// folded model/tool cycle.
export type GenAISpanKind = string;

// One step of a GenAI trace's flow graph; grouped nodes stand for several spans.
export interface GenAIFlowNode {
  nodeId: string;
  traceId: string;
  spanId: string;
  name: string;
  kind: GenAISpanKind;
  operation?: string;
  modelNames: string[];
  tokenUsage: GenAITokenUsage;
  depth: number;
  durationMs: number;
  avgDurationMs?: number;
  maxDurationMs?: number;
  statusCode: string;
  grouped: boolean;
  callCount?: number;
  groupedSpanIds: string[];
  parentFlowSpanId?: string;
  descendantSpanIds: string[];
  descendantTokenUsage: GenAITokenUsage;
  descendantLlmCalls: number;
  descendantLlmSpanIds: string[];
  descendantToolCalls: number;
  descendantToolSpanIds: string[];
  descendantSecurityRiskCount: number;
  descendantSecurityRiskSpanIds: string[];
  descendantPrivacyRiskCount: number;
  descendantPrivacyRiskSpanIds: string[];
  descendantRiskCount: number;
  descendantEvaluationCount: number;
  descendantEvaluationFailedCount: number;
  descendantEvaluationFailedSpanIds: string[];
}

export interface GenAIFlowEdge {
  source: string;
  target: string;
}

export interface GenAITraceSummary {
  isGenAI: boolean;
  tokens: GenAITokenUsage;
  toolCalls: number;
  llmCalls: number;
  modelNames: string[];
  flowNodes: GenAIFlowNode[] | null;
  flowEdges: GenAIFlowEdge[];
}

export interface TraceDetail {
  traceId: string;
  rootSpanName: string;
  serviceName?: string;
  spanCount: number;
  durationMs: number;
  status: string;
  spans: Span[] | null;
  genAI?: GenAITraceSummary;
}

// A float as the server writes it: JSON has no number for NaN and the
// infinities, so those arrive as these texts.
export type JsonNumber = number | 'NaN' | 'Infinity' | '-Infinity';

export interface QuantileValue {
  quantile: JsonNumber;
  value: JsonNumber;
}

export interface MetricDataPoint {
  name: string;
  description?: string;
  unit?: string;
  type: string;
  timeUnixNano: string;
  startTimeUnixNano?: string;
  attributes?: AttributeMap;
  resource?: Resource;
  scope?: Scope;
  flags?: number;
  value?: JsonNumber;
  isMonotonic?: boolean;
  temporality?: string;
  count?: number;
  sum?: JsonNumber;
  min?: JsonNumber;
  max?: JsonNumber;
  bucketCounts?: number[];
  explicitBounds?: JsonNumber[];
  quantiles?: QuantileValue[];
}

export interface MetricGroup {
  name: string;
  description?: string;
  unit?: string;
  type: string;
  serviceName?: string;
  scopeName?: string;
  seriesCount?: number;
  dataPointCount: number;
  dataPoints?: MetricDataPoint[];
}

export interface LogRecord {
  id?: string;
  timeUnixNano: string;
  severityNumber?: number;
  severityText?: string;
  body: string;
  attributes?: AttributeMap;
  traceId?: string;
  spanId?: string;
  resource?: Resource;
  scope?: Scope;
}

export interface Stats {
  spanCount: number;
  dataPointCount: number;
  metricNameCount: number;
  logCount: number;
  traceCount: number;
  serviceNames: string[];
}

export interface ServiceStats {
  name: string;
  traceCount: number;
  spanCount: number;
  errorCount: number;
  avgDurationMs: number | null;
  avgClientDurationMs: number | null;
  avgServerDurationMs: number | null;
}

export interface SignalRef {
  type: string;
  serviceName?: string;
  traceId?: string;
  spanId?: string;
  spanName?: string;
  metricName?: string;
  scopeName?: string;
  logBody?: string;
}

export interface ValidationFinding {
  entityKey: string;
  source: string;
  ruleId: string;
  severity: string;
  message: string;
  context?: Record<string, unknown>;
  signal: SignalRef;
  updatedAt: string;
}

export interface ValidationIssue {
  key: string;
  severity: string;
  message: string;
  signalType: string;
  targetLabel: string;
  serviceName?: string;
  scopeName?: string;
  count: number;
  violationCount: number;
  improvementCount: number;
  informationCount: number;
  affectedEntityCount: number;
  firstSeen: string;
  lastSeen: string;
  findings: ValidationFinding[];
}

export interface ValidationSummary {
  enabled: boolean;
  ready: boolean;
  status: string;
  message?: string;
  lastError?: string;
  hasResult: boolean;
  stale: boolean;
  needsRun: boolean;
  activeRunId?: string;
  resultRunId?: string;
  lastRunStartedAt: string;
  lastRunCompletedAt: string;
  lastTelemetryAt: string;
  totalEntities: number;
  totalAdvisories: number;
  noAdviceCount: number;
  severityCounts: Record<string, number>;
  highestSeverityCounts: Record<string, number>;
  signalCounts: Record<string, number>;
  updatedAt: string;
}

export interface ValidationSnapshot {
  summary: ValidationSummary;
  findings: ValidationFinding[];
  issues: ValidationIssue[];
}

export interface TelemetryState {
  error: string | null;
  traces: TraceSummary[];
  metrics: MetricGroup[];
  logs: LogRecord[];
  stats: Stats | null;
  validation: ValidationSnapshot | null;
}

export const EMPTY_TELEMETRY: TelemetryState = {
  error: null,
  traces: [],
  metrics: [],
  logs: [],
  stats: null,
  validation: null,
};

export type LiveMessageType = 'connected' | 'disconnected' | 'update' | 'paused-update' | 'reload';

export interface LiveMessage {
  type: LiveMessageType;
  signal?: string;
  data?: unknown;
}

export const LIVE_MESSAGE_TYPES: readonly LiveMessageType[] = [
  'connected',
  'disconnected',
  'update',
  'paused-update',
  'reload',
];
