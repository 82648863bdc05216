import { Loader2 } from "lucide-react";
import { type ReactNode, useLayoutEffect, useRef, useState } from "react";
import { DEFAULT_API_ENDPOINT } from "../config";
import { invoke } from "../lib/bridge";
import { isStaffEmail } from "../lib/format";
import { OPEN_SETTINGS, sendSettingsChanged, useWindowEvent } from "../lib/pageEvents";
import { readableError } from "../lib/errorText";
import { type SettingsField, mergeEdited, saveRefusal } from "../lib/settings";
import { appVersion } from "../lib/shell";
import type { AppSettings } from "../lib/types";
import { useConnectionStore } from "../stores/connectionStore";
import { DialogButtons, DialogFrame } from "./DialogFrame";
import { AccountForm, useSignIn } from "./settings/account";
import { ConnectionTestRow, useConnectionTest } from "./settings/connectionTest";
import { ErrorLine, Section } from "./settings/controls";
import { EncodingSection, useHardwareProbe } from "./settings/encoding";
import { DefaultAiCheck, StorageAndDebugSections } from "./settings/form";

/**
 * The settings dialog: the working copy of the settings and its Save. The
 * account (sign-in, second factor, sign-out), the connection test and the
 * hardware probe are parts of their own under ./settings.
 */
export function SettingsDialog() {
  const isSignedIn = useConnectionStore((state) => state.isSignedIn);

  const [open, setOpen] = useState(false);
  const [working, setWorking] = useState<AppSettings | null>(null);
  const edited = useRef(new Set<SettingsField>());
  const [loading, setLoading] = useState(false);
  const [saving, setSaving] = useState(false);
  const [saveError, setSaveError] = useState<string | null>(null);
  const [version, setVersion] = useState<string | null>(null);

  const takeWorkingCopy = (settings: AppSettings | null) => {
    edited.current = new Set();
    setWorking(settings);
  };

  // Re-reads the stored settings and writes them back with only the edited fields changed.
  const workingRef = useRef(working);
  useLayoutEffect(() => {
    workingRef.current = working;
  });
  const saveEdits = async () => {
    const copy = workingRef.current;
    if (!copy) return;
    const stored = await invoke<AppSettings>("get_settings");
    await invoke("save_settings", { settings: mergeEdited(stored, copy, edited.current) });
  };

  const signIn = useSignIn({
    saveEdits,
    reloadWorkingCopy: async () => takeWorkingCopy(await invoke<AppSettings>("get_settings")),
  });
  const test = useConnectionTest();
  const probe = useHardwareProbe();
  // A test's result speaks of the session it was made in: signed out (or in
  // again, or found expired), it is no longer true.
  const clearTest = test.clear;
  useLayoutEffect(clearTest, [isSignedIn, clearTest]);

  useWindowEvent(OPEN_SETTINGS, () => {
    setOpen(true);
    setLoading(true);
    setSaveError(null);
    void invoke<AppSettings>("get_settings")
      .then((settings) => {
        takeWorkingCopy(settings);
        if (!useConnectionStore.getState().isSignedIn) signIn.prefillEmail(settings.user_email);
      })
      .catch((error) => {
        console.error("Failed to load settings:", error);
        takeWorkingCopy(null);
      })
      .finally(() => setLoading(false));
    probe.probe();
    void appVersion()
      .then(setVersion)
      .catch((error) => console.error("Failed to get app version:", error));
  });

  const close = () => {
    setOpen(false);
    takeWorkingCopy(null);
    setSaveError(null);
    test.clear();
  };

  const edit = <K extends SettingsField>(field: K, value: AppSettings[K]) => {
    setWorking((current) => (current ? { ...current, [field]: value } : current));
    edited.current.add(field);
    test.clear();
    setSaveError(null);
  };

  const save = async () => {
    if (!working || saving) return;
    const refusal = saveRefusal(working);
    if (refusal) {
      setSaveError(refusal);
      return;
    }
    setSaving(true);
    setSaveError(null);
    console.log("[SettingsDialog] Saving settings, show_debug_logs:", working.show_debug_logs);
    try {
      await saveEdits();
      console.log("[SettingsDialog] Settings saved, dispatching settings-changed event");
      sendSettingsChanged();
      close();
    } catch (error) {
      console.error("Failed to save settings:", error);
      // The core's own words say what is wrong; the dialog stays open with the edits.
      setSaveError(readableError(error, "Failed to save settings"));
    } finally {
      setSaving(false);
    }
  };

  if (!open) return null;

  const showEndpoint = isStaffEmail(signIn.email) || (isSignedIn && isStaffEmail(working?.user_email));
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
    body = (
      <div className="flex flex-col gap-4">
        <Section title="Account">
          <AccountForm signIn={signIn} isSignedIn={isSignedIn} endpointField={endpointField} />
          <ConnectionTestRow test={test} working={working} isSignedIn={isSignedIn} />
          <DefaultAiCheck working={working} edit={edit} />
        </Section>
        <EncodingSection hardware={probe.hardware} working={working} edit={edit} />
        <StorageAndDebugSections working={working} edit={edit} version={version} />
      </div>
    );
  }

  return (
    <DialogFrame title="Settings" onClose={close} closeOnBackdrop panelClassName="w-[520px] max-w-[92vw]">
      <div className="max-h-[60vh] overflow-y-auto px-4 py-4">{body}</div>
      {saveError && (
        <div className="border-t border-border-subtle px-4 pt-3">
          <ErrorLine testId="save-error">{saveError}</ErrorLine>
        </div>
      )}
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
