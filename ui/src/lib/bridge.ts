/*
 * The page's only way to the core.
 *
 * The transport is picked once, when this module loads:
 *
 * In the app window (GTK + WebKitGTK):
 *   - Commands: window.webkit.messageHandlers.vantaclip.postMessage({cmd: NAME, args: {...}})
 *     returns a promise (script message handler with reply) resolving with
 *     {ok: true, value: <JSON>} or {ok: false, error: "<plain text>", kind: "<ErrorKind>"},
 *     with state: "<text>" (a job's status) for a refusal of kind "not_allowed".
 *   - Shell facilities: postMessage({shell: NAME, args: {...}}), same answer shape.
 *   - Events: the shell calls window.__vantaclip_emit(name, payload) on the main
 *     thread, in emission order; payload is the event's JSON value (null for
 *     "auth-expired" and "download:check-queue").
 *   - OS constants: the shell sets window.__vantaclip_os = {platform, version,
 *     arch, family, os_type, eol, exe_extension} at document start.
 *
 * In browser tests (the test host, plain HTTP on 127.0.0.1, same origin):
 *   - Commands: POST /__invoke with {"cmd": NAME, "args": {...}}
 *     answering {"ok": true, "value": ...} or {"ok": false, "error": "...", "kind": "...", "state"?: "..."}.
 *   - Shell facilities: POST /__shell with {"shell": NAME, "args": {...}}, same answer.
 *   - Events: GET /__events, server-sent events ("event: NAME", "data: <JSON payload>").
 *   - OS constants: injected into index.html as window.__vantaclip_os.
 *
 * Shell facilities the page calls (NAME, args -> value):
 *   - "open_url"        {url}                      -> null   (http:, https:, mailto:, tel: only)
 *   - "open_dialog"     {directory, multiple, title?, defaultPath?, filters?: [{name, extensions}]}
 *                                                  -> null (cancelled) | path | [paths]
 *   - "select_video_folder" {title?, defaultPath?} -> null (cancelled) | [paths]: the folder picker,
 *                         answered with the video files directly inside the folder picked
 *   - "app_version"     {}                         -> "0.1.13"
 *   - "clipboard_write" {text}                     -> null
 *   - "folder_exists"   {path}                     -> true | false: an absolute path to a folder
 * Files dropped on the window arrive as the event "drag-drop" with the payload
 * {type: "enter" | "over" | "drop" | "leave" | "cancel", paths: [...]} (paths
 * filled on "drop", empty otherwise).
 */

export type EventHandler<T = unknown> = (payload: T) => void;
export type UnlistenFn = () => void;

export interface OsInfo {
  platform?: string;
  version?: string;
  arch?: string;
  family?: string;
  os_type?: string;
  eol?: string;
  exe_extension?: string;
}

interface Answer {
  ok: boolean;
  value?: unknown;
  error?: unknown;
  kind?: unknown;
  state?: unknown;
}

/** The kinds of failure the core reports, set where a failure arose; the page decides by them, never by the text. */
const KINDS = [
  "other",
  "auth_expired",
  "not_found",
  "invalid_argument",
  "timeout",
  "connect",
  "connection_lost",
  "service_status",
  "io",
  "cancelled",
  "not_allowed",
] as const;

export type ErrorKind = (typeof KINDS)[number];

function isErrorKind(value: unknown): value is ErrorKind {
  return typeof value === "string" && (KINDS as readonly string[]).includes(value);
}

/**
 * A failed call. It reads as the core's plain text wherever it is written
 * (String(error), a template, the console), as the failures always have;
 * `kind` says what kind of failure it is, and `state`, for a refusal of kind
 * "not_allowed", the state that refused (a job's status, "encoding").
 */
export class CommandError extends Error {
  readonly kind: ErrorKind;
  readonly state: string | null;

  constructor(message: string, kind: ErrorKind = "other", state: string | null = null) {
    super(message);
    this.name = "CommandError";
    this.kind = kind;
    this.state = state;
  }

  override toString(): string {
    return this.message;
  }
}

/** The kind of a failure; anything but a CommandError is of kind "other". */
export function errorKind(error: unknown): ErrorKind {
  return error instanceof CommandError ? error.kind : "other";
}

/** Failures that say the service could not be reached (no connection, no answer in time, the connection lost). */
export function isUnreachable(error: unknown): boolean {
  const kind = errorKind(error);
  return kind === "timeout" || kind === "connect" || kind === "connection_lost";
}

interface WebKitHandler {
  postMessage(message: unknown): Promise<unknown> | unknown;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { vantaclip?: WebKitHandler } };
    __vantaclip_emit?: (name: string, payload: unknown) => void;
    __vantaclip_os?: OsInfo;
  }
}

interface Transport {
  send(message: Record<string, unknown>, path: string): Promise<unknown>;
  subscribe(event: string): Promise<void>;
}

const handlers = new Map<string, Set<EventHandler>>();

function deliver(name: string, payload: unknown): void {
  const set = handlers.get(name);
  if (!set) return;
  for (const handler of [...set]) {
    try {
      handler(payload);
    } catch (error) {
      console.error(`[bridge] listener for ${name} failed:`, error);
    }
  }
}

function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  try {
    return JSON.stringify(error);
  } catch {
    return String(error);
  }
}

function unwrap(reply: unknown): unknown {
  const answer = (typeof reply === "string" ? JSON.parse(reply) : reply) as Answer | null;
  if (!answer || typeof answer !== "object" || typeof answer.ok !== "boolean") {
    throw new CommandError("Malformed answer from the core");
  }
  if (!answer.ok) {
    // A core that names no kind (or one this page does not know) failed in some other way.
    const kind = isErrorKind(answer.kind) ? answer.kind : "other";
    throw new CommandError(errorText(answer.error), kind, typeof answer.state === "string" ? answer.state : null);
  }
  return answer.value ?? null;
}

/** Any failure on the way (the transport's own too) as a CommandError. */
function asCommandError(error: unknown): CommandError {
  return error instanceof CommandError ? error : new CommandError(errorText(error));
}

function webkitTransport(handler: WebKitHandler): Transport {
  window.__vantaclip_emit = deliver;
  return {
    async send(message) {
      return unwrap(await handler.postMessage(message));
    },
    async subscribe() {
      // The shell pushes every event through __vantaclip_emit; nothing to open.
    },
  };
}

function httpTransport(): Transport {
  let source: EventSource | null = null;
  let opened: Promise<void> | null = null;
  const subscribed = new Set<string>();

  function openSource(): Promise<void> {
    if (opened) return opened;
    source = new EventSource("/__events");
    opened = new Promise<void>((resolve) => {
      source!.addEventListener("open", () => resolve(), { once: true });
    });
    return opened;
  }

  return {
    async send(message, path) {
      const response = await fetch(path, {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify(message),
      });
      return unwrap(await response.text());
    },
    async subscribe(event) {
      const ready = openSource();
      if (!subscribed.has(event)) {
        subscribed.add(event);
        source!.addEventListener(event, (message) => {
          const data = (message as MessageEvent<string>).data;
          let payload: unknown = null;
          try {
            payload = data === "" ? null : JSON.parse(data);
          } catch (error) {
            console.error(`[bridge] unreadable payload for ${event}:`, error);
            return;
          }
          deliver(event, payload);
        });
      }
      await ready;
    },
  };
}

function pickTransport(): Transport {
  const handler = typeof window !== "undefined" ? window.webkit?.messageHandlers?.vantaclip : undefined;
  return handler ? webkitTransport(handler) : httpTransport();
}

let transport: Transport | null = null;
function current(): Transport {
  transport ??= pickTransport();
  return transport;
}

const unreachableHandlers = new Set<() => void>();

/**
 * Calls `handler` whenever a command fails because the service could not be
 * reached, so what the page says of the connection follows at once; returns
 * the function that ends it.
 */
export function onUnreachable(handler: () => void): UnlistenFn {
  unreachableHandlers.add(handler);
  return () => {
    unreachableHandlers.delete(handler);
  };
}

/**
 * Calls a core command; rejects with a CommandError, which reads as the
 * core's plain error text and carries the failure's kind.
 */
export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return (await current().send({ cmd, args }, "/__invoke")) as T;
  } catch (error) {
    const failure = asCommandError(error);
    if (isUnreachable(failure)) {
      for (const handler of [...unreachableHandlers]) {
        try {
          handler();
        } catch (problem) {
          console.error("[bridge] unreachable handler failed:", problem);
        }
      }
    }
    throw failure;
  }
}

/** Calls a facility of the shell (open_url, open_dialog, select_video_folder, app_version, clipboard_write, folder_exists). */
export async function invokeShell<T = unknown>(shell: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return (await current().send({ shell, args }, "/__shell")) as T;
  } catch (error) {
    throw asCommandError(error);
  }
}

/**
 * Listens to a core event. Resolves, with the function that ends the
 * listening, once the event channel is open, so a caller that awaits it knows
 * later events will reach the handler.
 */
export async function listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  let set = handlers.get(event);
  if (!set) {
    set = new Set();
    handlers.set(event, set);
  }
  const entry = handler as EventHandler;
  set.add(entry);
  const unlisten = () => {
    handlers.get(event)?.delete(entry);
  };
  try {
    await current().subscribe(event);
  } catch (error) {
    unlisten();
    throw errorText(error);
  }
  return unlisten;
}

/** The OS constants the shell put into the document. */
export function osInfo(): OsInfo {
  return (typeof window !== "undefined" && window.__vantaclip_os) || {};
}
