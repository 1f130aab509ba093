import { encodeClauses, type UrlChanges } from '../../app/urlState';
import { LOG_FILTER_PARAM, SPAN_PARAM, TRACE_PARAM } from '../logs/logLinks';
import { FILTER_PARAM as TRACE_FILTER_PARAM } from '../traces/TracesView';

// Where a service's row leads: the traces it takes part in (not only those
// it started) and its log records, each through the view's filters in the
// address, so Back returns to the services.
export function serviceTracesChanges(serviceName: string): UrlChanges {
  return {
    tab: 'traces',
    [TRACE_FILTER_PARAM]: encodeClauses([{ key: 'touchesService', op: 'eq', value: serviceName }]),
    [TRACE_PARAM]: null,
    [SPAN_PARAM]: null,
  };
}

export function serviceLogsChanges(serviceName: string): UrlChanges {
  return {
    tab: 'logs',
    [LOG_FILTER_PARAM]: encodeClauses([{ key: 'serviceName', op: 'eq', value: serviceName }]),
  };
}
