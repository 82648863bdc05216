// The page's side of the app window's transport, with a scripted core behind
// it: each command is recorded and answered by the test's handler, and the
// test sends the core's events. Import it before anything that calls the
// bridge: the bridge picks its transport at its first use.
export type Handler = (args: Record<string, unknown>) => unknown;

export const core = {
  handlers: {} as Record<string, Handler>,
  calls: [] as { cmd: string; args: Record<string, unknown> }[],
  /** Forgets the handlers and the calls. */
  reset(handlers: Record<string, Handler> = {}) {
    core.handlers = handlers;
    core.calls = [];
  },
  emit(event: string, payload: unknown) {
    window.__vantaclip_emit?.(event, payload);
  },
};

window.webkit = {
  messageHandlers: {
    vantaclip: {
      async postMessage(message: unknown) {
        const { cmd, args } = message as { cmd: string; args: Record<string, unknown> };
        core.calls.push({ cmd, args });
        const handler = core.handlers[cmd];
        if (!handler) return { ok: false, error: `Command ${cmd} not found` };
        try {
          return { ok: true, value: (await handler(args)) ?? null };
        } catch (error) {
          return { ok: false, error: String(error) };
        }
      },
    },
  },
};
