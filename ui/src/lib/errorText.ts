import { CommandError, errorKind } from "./bridge";

// How the page words a failure for the user. The core's texts name every
// layer ("Failed to get download URL: Failed to get download URL (404 Not
// Found): {...}") and stay whole in the log and the stored error; what the
// page shows is one prefix, the service's own message, and a network
// failure's reason in plain words. The whole text goes in the tooltip.

// The "message" (or "error") text of the service's JSON reply, if the body is one.
function serviceMessage(body: string): string | null {
  try {
    const reply: unknown = JSON.parse(body);
    if (reply && typeof reply === "object") {
      const { message, error } = reply as { message?: unknown; error?: unknown };
      if (typeof message === "string" && message) return message;
      if (typeof error === "string" && error) return error;
    }
  } catch {
    // Not a JSON reply after all.
  }
  return null;
}

// What the transfer library says, in the words of someone who has to act on it.
const NETWORK_REASONS: [RegExp, string][] = [
  [/could not resolve|couldn't resolve/i, "the service's address could not be found (check the internet connection)"],
  [/couldn't connect|failed to connect|connection refused/i, "could not reach the service"],
  [/timed out|timeout/i, "the service did not answer in time"],
  [
    /transfer closed|connection reset|recv failure|send failure|empty reply|connection lost|partial file/i,
    "the connection was lost before the transfer finished",
  ],
  [/ssl|certificate/i, "the secure connection to the service could not be checked"],
];

// "error sending request for url (ADDRESS): DETAIL", as the core's HTTP layer words a failed exchange.
const TRANSFER_FAILURE = /(?:error sending request for url|error reading response body from url) \([^)]*\): ([\s\S]*)$/;

// "CONTEXT (404 Not Found): BODY" or "CONTEXT (404): BODY", as the core words a service's refusal.
const SERVICE_REFUSAL = /^([\s\S]*?)\s*\(([1-5]\d\d)(?: ([^)]*))?\):\s*([\s\S]*)$/;

/** The first "Prefix" of "Prefix: more" (the whole text when there is no ": "). */
function firstPart(text: string): string {
  const colon = text.indexOf(": ");
  return colon < 0 ? text : text.slice(0, colon);
}

function joined(prefix: string, reason: string): string {
  return prefix ? `${prefix}: ${reason}` : reason;
}

/** A text without a repeated prefix: "X: X (404): ..." and "X: X: ..." keep one X. */
function oncePrefixed(text: string): string {
  const head = firstPart(text);
  if (head === text) return text;
  const rest = text.slice(head.length + 2);
  return rest.startsWith(`${head} (`) || rest.startsWith(`${head}: `) ? rest : text;
}

/**
 * The failure as the user reads it: `prefix` once (when given and not already
 * there), then the service's message for a refusal, the reason in plain words
 * for a failed exchange, or the core's text as it is.
 */
export function readableError(error: unknown, prefix = ""): string {
  let text = oncePrefixed(String(error).trim());
  if (prefix && (text === prefix || text.startsWith(`${prefix}: `))) text = text.slice(prefix.length + 2);

  const transfer = TRANSFER_FAILURE.exec(text);
  if (transfer) {
    const before = text.slice(0, transfer.index).replace(/:\s*$/, "");
    const reason = NETWORK_REASONS.find(([pattern]) => pattern.test(transfer[1]))?.[1] ?? transfer[1];
    return joined(prefix || firstPart(before), reason);
  }

  const refusal = SERVICE_REFUSAL.exec(text);
  if (refusal) {
    const [, context, status, statusText, body] = refusal;
    const plainBody = body.trim() && !body.trimStart().startsWith("<") && body.length <= 200 ? body.trim() : null;
    const said = serviceMessage(body) ?? (body.trimStart().startsWith("{") ? null : plainBody);
    const reason = said ?? `the service answered ${status}${statusText ? ` ${statusText}` : ""}`;
    return joined(prefix || firstPart(context), reason);
  }
  return joined(prefix, text);
}

/**
 * What a refusal of an action on a job says of the job, decided by the
 * failure's kind: the status the core refused it in ("encoding now"), or
 * that the core has no such job; null for any other failure.
 */
export function refusedState(error: unknown): string | null {
  const kind = errorKind(error);
  if (kind === "not_allowed" && error instanceof CommandError && error.state) return `${error.state} now`;
  if (kind === "not_found") return "no longer in the queue";
  return null;
}

/**
 * Why an action on a job was not carried out, as the user reads it:
 * `outcome` ("Not cancelled"), then what the job (or the `subject`, "download")
 * is doing now when the core refused it for its status, that it is gone when
 * the core has no such job, else the failure's own words.
 */
export function actionRefusal(outcome: string, error: unknown, subject = "job"): string {
  const state = refusedState(error);
  return state ? `${outcome}: the ${subject} is ${state}` : readableError(error, outcome);
}
