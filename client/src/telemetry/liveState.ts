import { applyUpdate } from './applyUpdate';
import { EMPTY_TELEMETRY, type TelemetryState } from './types';

// What the page shows plus the pause machinery. While paused, telemetry
// updates go to `buffer` (a copy of the visible state made on first use)
// and only validation updates reach the visible state.
export interface LiveState {
  visible: TelemetryState;
  paused: boolean;
  buffer: TelemetryState | null;
  hasNewUpdates: boolean;
  // A trace list has come in: until then an empty list means "not known yet".
  tracesLoaded: boolean;
}

export const INITIAL_LIVE_STATE: LiveState = {
  visible: EMPTY_TELEMETRY,
  paused: false,
  buffer: null,
  hasNewUpdates: false,
  tracesLoaded: false,
};

export type LiveAction =
  | { type: 'loaded'; state: TelemetryState }
  | { type: 'loaded-part'; part: Partial<TelemetryState> }
  | { type: 'update'; signal: string; data: unknown }
  | { type: 'paused-update' }
  | { type: 'error'; error: string | null }
  | { type: 'drop-buffer' }
  | { type: 'pause' }
  | { type: 'resume' }
  | { type: 'flush' };

export function liveReducer(live: LiveState, action: LiveAction): LiveState {
  switch (action.type) {
    case 'loaded':
      // A fresh load replaces the data; the connection error stays until
      // the live channel reports in.
      return {
        ...live,
        visible: { ...action.state, error: live.visible.error },
        buffer: null,
        hasNewUpdates: false,
        tracesLoaded: true,
      };
    case 'loaded-part':
      // One answer of a load that is still running: shown at once.
      return {
        ...live,
        visible: { ...live.visible, ...action.part },
        tracesLoaded: live.tracesLoaded || action.part.traces !== undefined,
      };
    case 'update': {
      if (!live.paused) {
        return { ...live, visible: applyUpdate(live.visible, action.signal, action.data) };
      }
      if (action.signal === 'validation') {
        return {
          ...live,
          visible: applyUpdate(live.visible, action.signal, action.data),
          buffer: live.buffer ? applyUpdate(live.buffer, action.signal, action.data) : null,
        };
      }
      return {
        ...live,
        buffer: applyUpdate(live.buffer ?? live.visible, action.signal, action.data),
        hasNewUpdates: true,
      };
    }
    case 'paused-update':
      return live.hasNewUpdates ? live : { ...live, hasNewUpdates: true };
    case 'error':
      return live.visible.error === action.error
        ? live
        : { ...live, visible: { ...live.visible, error: action.error } };
    case 'drop-buffer':
      return { ...live, buffer: null };
    case 'pause':
      if (live.paused) return live;
      return { ...live, paused: true, buffer: null, hasNewUpdates: false };
    case 'resume':
      return {
        ...live,
        visible: live.buffer ? { ...live.buffer, error: live.visible.error } : live.visible,
        paused: false,
        buffer: null,
        hasNewUpdates: false,
      };
    case 'flush':
      return {
        ...live,
        visible: live.buffer ? { ...live.buffer, error: live.visible.error } : live.visible,
        buffer: null,
        hasNewUpdates: false,
      };
  }
}
