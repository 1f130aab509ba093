// The live-data channel: the WebSocket on the page's own server, or the IDE
// host's relayed subscription. Either way the caller sees parsed messages
// and, for the socket, one close notification.
import { API_PATHS } from '../api/endpoints';
import { hostTransport } from '../api/hostTransport';
import { LIVE_MESSAGE_TYPES, type LiveMessage } from './types';

export type ClientCommand = 'subscribe' | 'pause' | 'resume';

export interface LiveConnection {
  send(command: Exclude<ClientCommand, 'subscribe'>): void;
  close(): void;
}

export interface LiveHandlers {
  onMessage(message: LiveMessage): void;
  onClose(): void;
}

export function liveUpdatesUrl(location: { protocol: string; host: string }): string {
  const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
  return `${scheme}//${location.host}${API_PATHS.liveUpdates}`;
}

export function parseLiveMessage(text: unknown): LiveMessage | null {
  if (typeof text !== 'string') return null;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (typeof value !== 'object' || value === null) return null;
  const message = value as LiveMessage;
  return LIVE_MESSAGE_TYPES.includes(message.type) ? message : null;
}

function openHostConnection(paused: boolean, handlers: LiveHandlers): LiveConnection {
  const host = hostTransport();
  const unsubscribe = host.subscribeTelemetry(handlers.onMessage);
  if (paused) host.sendTelemetryCommand('pause');
  return {
    send: (command) => host.sendTelemetryCommand(command),
    close: unsubscribe,
  };
}

function openSocketConnection(isPaused: () => boolean, handlers: LiveHandlers): LiveConnection {
  const socket = new WebSocket(liveUpdatesUrl(window.location));
  let closed = false;
  const send = (type: ClientCommand) => {
    if (socket.readyState === WebSocket.OPEN) socket.send(JSON.stringify({ type }));
  };
  socket.onopen = () => {
    // A reconnect restores the stream mode the page was in.
    send('subscribe');
    if (isPaused()) send('pause');
  };
  socket.onmessage = (event) => {
    const message = parseLiveMessage(event.data);
    if (message) handlers.onMessage(message);
  };
  socket.onclose = () => {
    if (closed) return;
    closed = true;
    handlers.onClose();
  };
  return {
    send,
    close: () => {
      closed = true;
      socket.onopen = socket.onmessage = socket.onclose = socket.onerror = null;
      socket.close();
    },
  };
}

export function openLiveConnection(isPaused: () => boolean, handlers: LiveHandlers): LiveConnection {
  return hostTransport().isAvailable()
    ? openHostConnection(isPaused(), handlers)
    : openSocketConnection(isPaused, handlers);
}
