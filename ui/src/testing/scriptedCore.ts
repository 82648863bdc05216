// The page's side of the app window's transport, with a scripted core behind
// it: each command and each shell facility is recorded and answered by the
// test's handler, and the test sends the core's events. Import it before
// anything that calls the bridge: the bridge picks its transport at its first
// use.
export type Handler = (args: Record<string, unknown>) => unknown;

interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

// A handler fails as the core does: with a text, or with a failure of a kind
// ({kind, state?} besides the text, as the core's answer carries them).
async function answer(handler: Handler | undefined, args: Record<string, unknown>, missing: string) {
  if (!handler) return { ok: false, error: missing, kind: "not_found" };
  try {
    return { ok: true, value: (await handler(args)) ?? null };
  } catch (error) {
    const { kind, state } = (error ?? {}) as { kind?: unknown; state?: unknown };
    return { ok: false, error: String(error), kind: typeof kind === "string" ? kind : "other", ...(typeof state === "string" ? { state } : {}) };
  }
}

export const core = {
  handlers: {} as Record<string, Handler>,
  calls: [] as Call[],
  /** The shell's facilities (folder_exists, open_dialog, ...), by name. */
  shellHandlers: {} as Record<string, Handler>,
  shellCalls: [] as Call[],
  /** Forgets the handlers and the calls. */
  reset(handlers: Record<string, Handler> = {}, shellHandlers: Record<string, Handler> = {}) {
    core.handlers = handlers;
    core.calls = [];
    core.shellHandlers = shellHandlers;
    core.shellCalls = [];
  },
  emit(event: string, payload: unknown) {
    window.__vantaclip_emit?.(event, payload);
  },
};

window.webkit = {
  messageHandlers: {
    vantaclip: {
      async postMessage(message: unknown) {
        const { cmd, shell, args } = message as { cmd?: string; shell?: string; args: Record<string, unknown> };
        if (shell !== undefined) {
          core.shellCalls.push({ cmd: shell, args });
          return answer(core.shellHandlers[shell], args, `Shell facility ${shell} not found`);
        }
        core.calls.push({ cmd: cmd!, args });
        return answer(core.handlers[cmd!], args, `Command ${cmd} not found`);
      },
    },
  },
};
