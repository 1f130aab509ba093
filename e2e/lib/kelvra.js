// Starts the real kelvra executable on free loopback ports and stops it.
import { spawn } from 'node:child_process';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));

export const kelvraBinary =
  process.env.KELVRA_BIN || path.resolve(here, '../../build/asan/kelvra');

// A loopback listener on a port the kernel picked, and that port.
function listenOnFreePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => resolve({ server, port: server.address().port }));
  });
}

function close(server) {
  return new Promise((resolve) => server.close(() => resolve()));
}

export async function freePort() {
  const { server, port } = await listenOnFreePort();
  await close(server);
  return port;
}

// Three free ports. Each is held until all are known: a port closed at once
// can be handed out again by the next pick, and kelvra refuses to start when
// two of its listeners are given the same port.
export async function freePorts() {
  const held = [];
  try {
    for (let i = 0; i < 3; i++) held.push(await listenOnFreePort());
    return { ui: held[0].port, http: held[1].port, grpc: held[2].port };
  } finally {
    await Promise.all(held.map(({ server }) => close(server)));
  }
}

// The environment that makes kelvra listen on `ports`, with `env` added.
export function kelvraEnv(ports, env = {}) {
  return {
    ...process.env,
    HOME: '/nonexistent-kelvra-home',
    PORT: String(ports.ui),
    OTLP_HTTP_PORT: String(ports.http),
    OTLP_GRPC_PORT: String(ports.grpc),
    ...env,
  };
}

// Where a kelvra listening on `ports` answers.
export function endpointsFor(ports) {
  return {
    ports,
    baseUrl: `http://127.0.0.1:${ports.ui}`,
    otlpHttpUrl: `http://127.0.0.1:${ports.http}`,
    otlpGrpcUrl: `http://127.0.0.1:${ports.grpc}`,
  };
}

// Runs kelvra and resolves once its banner is out. `env` adds variables;
// `ports` (default: free ones) are where it listens.
export async function startKelvra({ env = {}, args = [], ports } = {}) {
  ports = ports ?? (await freePorts());
  const child = spawn(kelvraBinary, args, { env: kelvraEnv(ports, env), stdio: ['pipe', 'pipe', 'pipe'] });
  let stderr = '';
  let stdout = '';
  child.stdout.on('data', (d) => { stdout += d; });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`kelvra did not start:\n${stderr}`)), 30000);
    child.stderr.on('data', (d) => {
      stderr += d;
      if (stderr.includes('Agent setup:')) {
        clearTimeout(timer);
        resolve();
      }
    });
    exited.then(({ code }) => {
      clearTimeout(timer);
      reject(new Error(`kelvra exited with ${code}:\n${stderr}`));
    });
  });
  return {
    child,
    ...endpointsFor(ports),
    stderr: () => stderr,
    stdout: () => stdout,
    async stop() {
      if (child.exitCode !== null) return exited;
      child.kill('SIGTERM');
      return exited;
    },
  };
}

export async function getJson(kelvra, pathAndQuery) {
  const res = await fetch(kelvra.baseUrl + pathAndQuery);
  if (!res.ok) throw new Error(`GET ${pathAndQuery}: ${res.status} ${await res.text()}`);
  return res.json();
}

// Polls `fn` until it returns a truthy value or the time runs out.
export async function eventually(fn, { timeoutMs = 10000, intervalMs = 100 } = {}) {
  const deadline = Date.now() + timeoutMs;
  let last;
  while (Date.now() < deadline) {
    try {
      last = await fn();
      if (last) return last;
    } catch (err) {
      last = err;
    }
    await new Promise((r) => setTimeout(r, intervalMs));
  }
  throw new Error(`condition not met in ${timeoutMs} ms: ${last instanceof Error ? last.message : JSON.stringify(last)}`);
}
