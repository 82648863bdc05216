import { FolderOpen, Loader2, LogIn, LogOut, User } from "lucide-react";
import { type ReactNode, useRef, useState } from "react";
import { DEFAULT_API_ENDPOINT } from "../config";
import { invoke } from "../lib/bridge";
import { isStaffEmail } from "../lib/format";
import { type SettingsField, mergeEdited } from "../lib/settings";
import { OPEN_SETTINGS, sendSettingsChanged, useWindowEvent } from "../lib/pageEvents";
import { appVersion, openDialog } from "../lib/shell";
import type { AppSettings, AuthResult, ConnectionTestResult, HardwareEncoderInfo } from "../lib/types";
import { useConnectionStore } from "../stores/connectionStore";
import { DialogButtons, DialogFrame } from "./DialogFrame";

type Field = SettingsField;

interface TestResult {
  text: string;
  ok: boolean;
}

interface KeptUser {
  name: string | null;
  email: string | null;
  account: string | null;
}

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="flex flex-col gap-3 border-b border-border-subtle pb-4 last:border-b-0">
      <h3 className="text-[11px] font-semibold uppercase tracking-wide text-fg-secondary">{title}</h3>
      {children}
    </section>
  );
}

/** A whole-number slider; the value is stored as a whole number. */
function Slider({
  label,
  value,
  min,
  max,
  step,
  onChange,
}: {
  label: string;
  value: number;
  min: number;
  max: number;
  step: number;
  onChange: (value: number) => void;
}) {
  return (
    <label className="flex flex-col gap-1">
      <span>
        {label}: {value}
      </span>
      <input
        type="range"
        min={min}
        max={max}
        step={step}
        aria-label={label}
        value={value}
        onChange={(event) => onChange(Math.round(Number(event.target.value)))}
      />
    </label>
  );
}

function Check({
  label,
  checked,
  onChange,
  note,
}: {
  label: string;
  checked: boolean;
  onChange: (value: boolean) => void;
  note?: string;
}) {
  return (
    <div className="flex flex-col gap-0.5">
      <label className="flex cursor-pointer items-center gap-2">
        <input type="checkbox" checked={checked} onChange={(event) => onChange(event.target.checked)} />
        <span>{label}</span>
      </label>
      {note && <span className="pl-6 text-[12px] text-fg-secondary">{note}</span>}
    </div>
  );
}

export function SettingsDialog() {
  const isSignedIn = useConnectionStore((state) => state.isSignedIn);
  const setSignedIn = useConnectionStore((state) => state.setSignedIn);

  const [open, setOpen] = useState(false);
  const [working, setWorking] = useState<AppSettings | null>(null);
  const edited = useRef(new Set<Field>());
  const [loading, setLoading] = useState(false);
  const [saving, setSaving] = useState(false);
  const [testing, setTesting] = useState(false);
  const [testResult, setTestResult] = useState<TestResult | null>(null);
  const [hardware, setHardware] = useState<HardwareEncoderInfo | null>(null);
  const [busy, setBusy] = useState(false);
  const [signInError, setSignInError] = useState<string | null>(null);
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [code, setCode] = useState("");
  const [awaitingCode, setAwaitingCode] = useState(false);
  const [pendingToken, setPendingToken] = useState<string | null>(null);
  const [kept, setKept] = useState<KeptUser>({ name: null, email: null, account: null });
  const [version, setVersion] = useState<string | null>(null);

  // The latest e-mail field for the prefill after an asynchronous load.
  const emailRef = useRef(email);
  emailRef.current = email;
  const signedInRef = useRef(isSignedIn);
  signedInRef.current = isSignedIn;

  const takeWorkingCopy = (settings: AppSettings | null) => {
    edited.current = new Set();
    setWorking(settings);
  };

  const reloadWorkingCopy = async () => {
    takeWorkingCopy(await invoke<AppSettings>("get_settings"));
  };

  const openDialogNow = () => {
    setOpen(true);
    setLoading(true);
    void invoke<AppSettings>("get_settings")
      .then((settings) => {
        takeWorkingCopy(settings);
        if (!signedInRef.current && emailRef.current === "" && settings.user_email) {
          setEmail(settings.user_email);
        }
      })
      .catch((error) => {
        console.error("Failed to load settings:", error);
        takeWorkingCopy(null);
      })
      .finally(() => setLoading(false));
    void invoke<HardwareEncoderInfo>("detect_hardware_encoder_cmd")
      .then(setHardware)
      .catch((error) => console.error("Failed to detect hardware:", error));
    void appVersion()
      .then(setVersion)
      .catch((error) => console.error("Failed to get app version:", error));
  };

  useWindowEvent(OPEN_SETTINGS, openDialogNow);

  const close = () => {
    setOpen(false);
    setWorking(null);
    edited.current = new Set();
    setTestResult(null);
  };

  const edit = <K extends Field>(field: K, value: AppSettings[K]) => {
    setWorking((current) => (current ? { ...current, [field]: value } : current));
    edited.current.add(field);
    setTestResult(null);
  };

  // Re-reads the stored settings and writes them back with only the edited fields changed.
  const saveEdits = async (copy: AppSettings) => {
    const stored = await invoke<AppSettings>("get_settings");
    await invoke("save_settings", { settings: mergeEdited(stored, copy, edited.current) });
  };

  const save = async () => {
    if (!working || saving) return;
    setSaving(true);
    console.log("[SettingsDialog] Saving settings, show_debug_logs:", working.show_debug_logs);
    try {
      await saveEdits(working);
      console.log("[SettingsDialog] Settings saved, dispatching settings-changed event");
      sendSettingsChanged();
      close();
    } catch (error) {
      console.error("Failed to save settings:", error);
    } finally {
      setSaving(false);
    }
  };

  const testConnection = async () => {
    if (!working) return;
    setTesting(true);
    setTestResult(null);
    try {
      const result = await invoke<ConnectionTestResult>("test_api_connection", {
        endpoint: working.api_endpoint,
        apiKey: working.api_key,
      });
      setTestResult({ text: result.status, ok: result.status === "success" });
    } catch (error) {
      console.error("Connection test failed:", error);
      setTestResult({ text: `Error: ${error}`, ok: false });
    } finally {
      setTesting(false);
    }
  };

  const completeSignIn = async (result: AuthResult) => {
    setSignedIn(true);
    setKept({ name: result.user_name, email: result.user_email, account: result.account_name });
    setEmail("");
    setPassword("");
    setSignInError(null);
    await invoke("get_user_info");
    await reloadWorkingCopy();
    sendSettingsChanged();
  };

  const canSignIn = !busy && email !== "" && password !== "";
  const signIn = async () => {
    if (!canSignIn) return;
    setBusy(true);
    setSignInError(null);
    try {
      if (working) await saveEdits(working);
      const result = await invoke<AuthResult>("sign_in", { email, password });
      if (result.requires_2fa) {
        setAwaitingCode(true);
        setPendingToken(result.token);
        setSignInError(null);
      } else if (result.success) {
        await completeSignIn(result);
      } else {
        setSignInError(result.error || "Sign in failed");
      }
    } catch (error) {
      setSignInError(`Sign in failed: ${error}`);
    } finally {
      setBusy(false);
    }
  };

  const canVerify = !busy && code.length === 6;
  const verify = async () => {
    if (!canVerify) return;
    setBusy(true);
    setSignInError(null);
    try {
      const result = await invoke<AuthResult>("sign_in_2fa", { jwt: pendingToken ?? "", code });
      if (result.success) {
        setAwaitingCode(false);
        setPendingToken(null);
        setCode("");
        await completeSignIn(result);
      } else {
        setSignInError(result.error || "Invalid verification code");
      }
    } catch (error) {
      setSignInError(`Verification failed: ${error}`);
    } finally {
      setBusy(false);
    }
  };

  const cancelCode = () => {
    setAwaitingCode(false);
    setPendingToken(null);
    setCode("");
  };

  const signOut = async () => {
    try {
      await invoke("sign_out");
      setSignedIn(false);
      setKept({ name: null, email: null, account: null });
      await reloadWorkingCopy();
      sendSettingsChanged();
    } catch (error) {
      console.error("Sign out failed:", error);
    }
  };

  const pickProxyFolder = async () => {
    try {
      const chosen = await openDialog({ directory: true, multiple: false });
      const path = Array.isArray(chosen) ? chosen[0] : chosen;
      if (path) edit("custom_proxy_folder", path);
    } catch (error) {
      console.error("Failed to open folder dialog:", error);
    }
  };

  if (!open) return null;

  const showEndpoint = isStaffEmail(email) || (isSignedIn && isStaffEmail(working?.user_email));
  const endpointField = working && showEndpoint && (
    <label className="flex flex-col gap-1">
      <span className="text-[12px] text-fg-secondary">API Endpoint</span>
      <input
        className="input"
        value={working.api_endpoint}
        placeholder={DEFAULT_API_ENDPOINT}
        onChange={(event) => edit("api_endpoint", event.target.value)}
      />
    </label>
  );

  let body: ReactNode;
  if (loading) {
    body = (
      <div className="flex justify-center py-10">
        <Loader2 size={24} className="animate-spin text-fg-secondary" />
      </div>
    );
  } else if (!working) {
    body = <div className="py-10 text-center text-accent-error">Failed to load settings</div>;
  } else {
    let account: ReactNode;
    if (isSignedIn) {
      account = (
        <div className="flex flex-col gap-3 rounded border border-border-default bg-bg-secondary p-3">
          <div className="flex items-center gap-2">
            <User size={16} className="text-fg-secondary" />
            <span data-testid="signed-in-user">{kept.name || kept.email || "Signed in"}</span>
          </div>
          {kept.account && <div className="text-[12px] text-fg-secondary">Account: {kept.account}</div>}
          {endpointField}
          <div>
            <button type="button" className="btn btn-secondary" onClick={() => void signOut()}>
              <LogOut size={14} />
              Sign Out
            </button>
          </div>
        </div>
      );
    } else if (awaitingCode) {
      account = (
        <div className="flex flex-col gap-2">
          <span>Enter your verification code</span>
          <input
            className="input"
            placeholder="000000"
            maxLength={6}
            value={code}
            autoFocus
            aria-label="Verification code"
            onChange={(event) => setCode(event.target.value)}
            onKeyDown={(event) => {
              if (event.key === "Enter") void verify();
            }}
          />
          {signInError && (
            <span className="text-[12px] text-accent-error" data-testid="sign-in-error">
              {signInError}
            </span>
          )}
          <div className="flex gap-2">
            <button type="button" className="btn btn-secondary" onClick={cancelCode}>
              Cancel
            </button>
            <button type="button" className="btn btn-primary" disabled={!canVerify} onClick={() => void verify()}>
              {busy && <Loader2 size={14} className="animate-spin" />}
              Verify
            </button>
          </div>
        </div>
      );
    } else {
      account = (
        <div className="flex flex-col gap-2">
          <span>Sign in to VantaClip</span>
          <input
            className="input"
            type="email"
            placeholder="Email"
            value={email}
            onChange={(event) => setEmail(event.target.value)}
          />
          {endpointField}
          <input
            className="input"
            type="password"
            placeholder="Password"
            value={password}
            onChange={(event) => setPassword(event.target.value)}
            onKeyDown={(event) => {
              if (event.key === "Enter") void signIn();
            }}
          />
          {signInError && (
            <span className="text-[12px] text-accent-error" data-testid="sign-in-error">
              {signInError}
            </span>
          )}
          <div>
            <button type="button" className="btn btn-primary" disabled={!canSignIn} onClick={() => void signIn()}>
              {busy ? <Loader2 size={14} className="animate-spin" /> : <LogIn size={14} />}
              Sign In
            </button>
          </div>
        </div>
      );
    }

    body = (
      <div className="flex flex-col gap-4">
        <Section title="Account">
          {account}
          <div className="flex items-center gap-3">
            <button
              type="button"
              className="btn btn-secondary"
              disabled={testing || !working.api_endpoint || !isSignedIn}
              onClick={() => void testConnection()}
            >
              {testing && <Loader2 size={14} className="animate-spin" />}
              Test Connection
            </button>
            {testResult && (
              <span
                data-testid="test-result"
                className={`font-mono text-[12px] ${testResult.ok ? "text-accent-success" : "text-accent-error"}`}
              >
                {testResult.text}
              </span>
            )}
          </div>
          <Check
            label="Default: Use AI Analysis"
            checked={working.default_process_with_azure}
            onChange={(value) => edit("default_process_with_azure", value)}
            note="This is the default value for new jobs. Can be changed per-batch on main screen."
          />
        </Section>

        <Section title="Encoding">
          <span>Hardware Acceleration</span>
          {hardware && <span className="text-[12px] text-fg-secondary">Detected: {hardware.description}</span>}
          <Check
            label="Auto-detect hardware encoder"
            checked={working.auto_detect_hardware}
            onChange={(value) => edit("auto_detect_hardware", value)}
          />
          <Slider
            label="Max Concurrent Jobs"
            value={working.max_concurrent_jobs}
            min={1}
            max={4}
            step={1}
            onChange={(value) => edit("max_concurrent_jobs", value)}
          />
        </Section>

        <Section title="Cache">
          <label className="flex flex-col gap-1">
            <span className="text-[12px] text-fg-secondary">Cache Directory</span>
            <input className="input" readOnly value={working.cache_directory} />
          </label>
          <Slider
            label="Max Cache Size (GB)"
            value={working.cache_max_size_gb}
            min={10}
            max={200}
            step={10}
            onChange={(value) => edit("cache_max_size_gb", value)}
          />
        </Section>

        <Section title="Local Proxy Save">
          <Check
            label="Save proxy files locally"
            checked={working.save_proxy_locally}
            onChange={(value) => edit("save_proxy_locally", value)}
            note="Keep a copy of generated proxy files on your computer"
          />
          {working.save_proxy_locally && (
            <div className="flex flex-col gap-1 pl-6">
              <span className="text-[12px] text-fg-secondary">Save Location</span>
              <label className="flex items-center gap-2">
                <input
                  type="radio"
                  name="proxy_location"
                  checked={working.proxy_save_location === "SameAsSource"}
                  onChange={() => edit("proxy_save_location", "SameAsSource")}
                />
                Same folder as source file
              </label>
              <label className="flex items-center gap-2">
                <input
                  type="radio"
                  name="proxy_location"
                  checked={working.proxy_save_location === "Custom"}
                  onChange={() => edit("proxy_save_location", "Custom")}
                />
                Custom folder
              </label>
              {working.proxy_save_location === "Custom" && (
                <label className="flex flex-col gap-1">
                  <span className="text-[12px] text-fg-secondary">Custom Proxy Folder</span>
                  <span className="flex gap-2">
                    <input
                      className="input flex-1"
                      readOnly
                      placeholder="Select folder..."
                      value={working.custom_proxy_folder ?? ""}
                    />
                    <button
                      type="button"
                      className="btn btn-secondary px-2"
                      aria-label="Choose folder"
                      onClick={() => void pickProxyFolder()}
                    >
                      <FolderOpen size={14} />
                    </button>
                  </span>
                </label>
              )}
            </div>
          )}
        </Section>

        <Section title="Debug">
          <Check
            label="Show debug logs"
            checked={working.show_debug_logs}
            onChange={(value) => edit("show_debug_logs", value)}
            note="Display debug logs tab in sidebar for troubleshooting"
          />
        </Section>

        <Section title="About">
          <span data-testid="about-line">VantaClip Agent {version ? `v${version}` : ""}</span>
        </Section>
      </div>
    );
  }

  return (
    <DialogFrame title="Settings" onClose={close} closeOnBackdrop panelClassName="w-[520px] max-w-[92vw]">
        <div className="max-h-[60vh] overflow-y-auto px-4 py-4">{body}</div>
        <DialogButtons>
          <button type="button" className="btn btn-secondary" onClick={close}>
            Cancel
          </button>
          <button type="button" className="btn btn-primary" disabled={!working || saving} onClick={() => void save()}>
            {saving && <Loader2 size={14} className="animate-spin" />}
            Save
          </button>
        </DialogButtons>
    </DialogFrame>
  );
}
