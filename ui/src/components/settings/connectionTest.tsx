import { Loader2 } from "lucide-react";
import { useCallback, useState } from "react";
import { invoke } from "../../lib/bridge";
import { readableError } from "../../lib/errorText";
import type { AppSettings, ConnectionTestResult } from "../../lib/types";

interface TestResult {
  text: string;
  ok: boolean;
}

/** The answer's status ("success", "auth_failed", "HTTP 500") as a sentence. */
export function connectionTestText(status: string): string {
  if (status === "success") return "Connected: the service accepted your sign-in";
  if (status === "auth_failed") return "Not accepted: your sign-in has expired, sign in again";
  if (/^HTTP \d+$/.test(status)) return `The service answered with an error (${status})`;
  return status;
}

/** The last connection test of the dialog; any edit clears its result. */
export function useConnectionTest() {
  const [testing, setTesting] = useState(false);
  const [result, setResult] = useState<TestResult | null>(null);

  const run = async (working: AppSettings) => {
    setTesting(true);
    setResult(null);
    try {
      const answer = await invoke<ConnectionTestResult>("test_api_connection", {
        endpoint: working.api_endpoint,
        apiKey: working.api_key,
      });
      setResult({ text: connectionTestText(answer.status), ok: answer.status === "success" });
    } catch (error) {
      console.error("Connection test failed:", error);
      setResult({ text: readableError(error, "Connection failed"), ok: false });
    } finally {
      setTesting(false);
    }
  };

  const clear = useCallback(() => setResult(null), []);
  return { testing, result, run, clear };
}

export type ConnectionTest = ReturnType<typeof useConnectionTest>;

export function ConnectionTestRow({
  test,
  working,
  isSignedIn,
}: {
  test: ConnectionTest;
  working: AppSettings;
  isSignedIn: boolean;
}) {
  return (
    <div className="flex items-center gap-3">
      <button
        type="button"
        className="btn btn-secondary"
        disabled={test.testing || !working.api_endpoint || !isSignedIn}
        onClick={() => void test.run(working)}
      >
        {test.testing && <Loader2 size={14} className="animate-spin" />}
        Test Connection
      </button>
      {test.result && (
        <span
          data-testid="test-result"
          className={`min-w-0 break-words font-mono text-[12px] ${test.result.ok ? "text-accent-success" : "text-accent-error"}`}
        >
          {test.result.text}
        </span>
      )}
    </div>
  );
}
