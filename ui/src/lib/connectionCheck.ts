import { useConnectionStore } from "../stores/connectionStore";
import { logDebug } from "../stores/logStore";
import { invoke } from "./bridge";
import type { AppSettings, ConnectionTestResult } from "./types";

const log = (message: string) => logDebug(message, "connection");

/**
 * Decides whether the user counts as signed in, whether the service is
 * reachable and whether an update is required. Runs at start and every 30 s;
 * with a stored session it is also what keeps the bearer token fresh, since the
 * core refreshes it inside test_api_connection. The token never enters the log.
 */
export async function runConnectionCheck(): Promise<void> {
  const store = useConnectionStore.getState();
  log("Starting connection check...");
  let settings: AppSettings;
  try {
    settings = await invoke<AppSettings>("get_settings");
  } catch (error) {
    log(`Connection check error: ${error}`);
    return;
  }
  const hasKey = !!settings.api_key;
  log(`Settings loaded: api_key=${hasKey ? "present" : "empty"}, endpoint=${settings.api_endpoint}`);

  if (hasKey) {
    log("API key present, testing API connection...");
    let result: ConnectionTestResult;
    try {
      result = await invoke<ConnectionTestResult>("test_api_connection", {
        endpoint: settings.api_endpoint,
        apiKey: settings.api_key,
      });
    } catch (error) {
      log(`API test failed: ${error}`);
      store.setOnline(false);
      store.setSignedIn(true);
      return;
    }
    log(`API test result: ${result.status}`);
    store.setOnline(true);
    store.setUpdateRequired(result.update_required);
    if (result.status === "auth_failed") {
      log("Auth failed (401), token expired - sign in required");
      store.setSignedIn(false);
    } else {
      store.setSignedIn(true);
      log("Auth valid, user is signed in");
    }
    return;
  }

  log("No API key, user not signed in");
  try {
    store.setUpdateRequired(await invoke<boolean>("check_agent_version"));
  } catch {
    // An unreachable version endpoint changes nothing.
  }
  store.setSignedIn(false);
}
