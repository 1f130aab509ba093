import { useCallback, useEffect, useMemo, useReducer, useRef } from 'react';
import { arrivedEarlyTraceList, loadTelemetry } from './loadTelemetry';
import { INITIAL_LIVE_STATE, liveReducer, type LiveState } from './liveState';
import { openLiveConnection, type LiveConnection } from './liveConnection';
import type { LiveMessage, TelemetryState } from './types';

export const DISCONNECTED_TEXT = 'Disconnected. Reconnecting...';
const RECONNECT_DELAY_MS = 1000;

export interface TelemetryHandle extends TelemetryState {
  // False until the first trace list is in (an empty list is then not "no traces").
  tracesLoaded: boolean;
  paused: boolean;
  hasNewUpdates: boolean;
  pause(): void;
  resume(): void;
  toggle(): void;
  flush(): void;
}

export function useTelemetry(): TelemetryHandle {
  // A trace list that arrived while the page's script started is drawn by
  // the first render already.
  const [live, dispatch] = useReducer(liveReducer, INITIAL_LIVE_STATE, withArrivedTraces);
  const pausedRef = useRef(false);
  const connectionRef = useRef<LiveConnection | null>(null);

  useEffect(() => {
    let disposed = false;
    let retryTimer: ReturnType<typeof setTimeout> | undefined;

    const onMessage = (message: LiveMessage) => {
      switch (message.type) {
        case 'paused-update':
          dispatch({ type: 'paused-update' });
          break;
        case 'update':
          if (message.signal && message.data !== undefined) {
            dispatch({ type: 'update', signal: message.signal, data: message.data });
          }
          break;
        case 'reload':
          window.location.reload();
          break;
        case 'connected':
          dispatch({ type: 'error', error: null });
          break;
        case 'disconnected':
          dispatch({ type: 'error', error: DISCONNECTED_TEXT });
          break;
      }
    };

    const start = async () => {
      const state = await loadTelemetry((part) => {
        if (!disposed) dispatch({ type: 'loaded-part', part });
      });
      if (disposed) return;
      dispatch({ type: 'loaded', state });
      connectionRef.current = openLiveConnection(() => pausedRef.current, {
        onMessage: (message) => {
          if (!disposed) onMessage(message);
        },
        onClose: () => {
          if (disposed) return;
          connectionRef.current = null;
          dispatch({ type: 'error', error: DISCONNECTED_TEXT });
          dispatch({ type: 'drop-buffer' });
          retryTimer = setTimeout(() => void start(), RECONNECT_DELAY_MS);
        },
      });
    };
    void start();

    return () => {
      disposed = true;
      clearTimeout(retryTimer);
      connectionRef.current?.close();
      connectionRef.current = null;
    };
  }, []);

  const pause = useCallback(() => {
    if (pausedRef.current) return;
    pausedRef.current = true;
    dispatch({ type: 'pause' });
    connectionRef.current?.send('pause');
  }, []);

  const resume = useCallback(() => {
    pausedRef.current = false;
    dispatch({ type: 'resume' });
    connectionRef.current?.send('resume');
  }, []);

  const toggle = useCallback(() => (pausedRef.current ? resume() : pause()), [pause, resume]);
  const flush = useCallback(() => dispatch({ type: 'flush' }), []);

  return useMemo(
    () => ({
      ...live.visible,
      tracesLoaded: live.tracesLoaded,
      paused: live.paused,
      hasNewUpdates: live.hasNewUpdates,
      pause,
      resume,
      toggle,
      flush,
    }),
    [live, pause, resume, toggle, flush],
  );
}

function withArrivedTraces(state: LiveState): LiveState {
  const traces = arrivedEarlyTraceList();
  return traces ? { ...state, visible: { ...state.visible, traces }, tracesLoaded: true } : state;
}
