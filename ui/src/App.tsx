import { LogIn } from "lucide-react";
import { type ReactNode, useEffect, useState } from "react";
import logo from "./assets/agent-logo-white.png";
import { AccountSwitcher } from "./components/AccountSwitcher";
import { AddFilesDropZone } from "./components/AddFilesDropZone";
import { AddFilesView } from "./components/AddFilesView";
import { ConnectionIndicator } from "./components/ConnectionIndicator";
import { DebugLogView } from "./components/DebugLogView";
import { DownloadsPanel } from "./components/DownloadsPanel";
import { HelpDialog } from "./components/HelpDialog";
import { MediaBrowserView } from "./components/MediaBrowserView";
import { NotQueuedNotice } from "./components/NotQueuedNotice";
import { NoMatchingProxyDialog } from "./components/NoMatchingProxyDialog";
import { ProcessingOptionsPanel } from "./components/ProcessingOptionsPanel";
import { ProcessingQueueView } from "./components/ProcessingQueueView";
import { QueueFooter } from "./components/QueueFooter";
import { SessionExpiredBanner, UpdateRequiredScreen, WelcomeScreen } from "./components/Screens";
import { SettingsDialog } from "./components/SettingsDialog";
import { Sidebar } from "./components/Sidebar";
import { CONNECTION_CHECK_INTERVAL_MS } from "./config";
import { invoke, listen, onUnreachable, type UnlistenFn } from "./lib/bridge";
import { runConnectionCheck } from "./lib/connectionCheck";
import { registerUnhandledDropHandler } from "./lib/dragDrop";
import { installFocusGuard } from "./lib/focus";
import { avatarInitial, safeImageUrl } from "./lib/format";
import {
  type QueueId,
  SELECT_QUEUE,
  SETTINGS_CHANGED,
  sendOpenSettings,
  useWindowEvent,
  type ViewId,
} from "./lib/pageEvents";
import type {
  Account,
  AppSettings,
  BackendLogPayload,
  Job,
  JobProgressPayload,
  JobStatusPayload,
  ProcessingMode,
  UserInfo,
} from "./lib/types";
import { useConnectionStore } from "./stores/connectionStore";
import { applyJobEvent, jobStatusChanges, useJobStore } from "./stores/jobStore";
import { logDebug, logError, logInfo, logWarn, useLogStore } from "./stores/logStore";
import { reportNotQueued } from "./stores/noticeStore";
import { useChosenOptions } from "./stores/processingOptionsStore";

const NO_USER: UserInfo = { name: null, email: null, avatar: null };

function backendLog(payload: BackendLogPayload): void {
  const write = { debug: logDebug, info: logInfo, warn: logWarn, error: logError }[payload.level] ?? logInfo;
  write(payload.message, payload.source);
}

/**
 * The header's Sign In. Signed in, it gives way to the user once the core has
 * told who that is, which can be after the sign-in dialog gave it back the
 * focus: the focus guard then moves it to the current view's entry.
 */
function HeaderSignIn() {
  return (
    <button type="button" className="btn btn-primary" onClick={sendOpenSettings}>
      <LogIn size={14} />
      Sign In
    </button>
  );
}

function UserBadge({ user }: { user: UserInfo }) {
  const avatar = safeImageUrl(user.avatar);
  // An avatar that cannot be loaded falls back to the initial, as having none does.
  const [failedAvatar, setFailedAvatar] = useState<string | null>(null);
  const label = user.name || user.email || "";
  return (
    <div className="flex min-w-0 items-center gap-2">
      <span className="min-w-0 max-w-[200px] truncate" title={label} data-testid="header-user">
        {label}
      </span>
      {avatar && avatar !== failedAvatar ? (
        <img
          src={avatar}
          alt=""
          className="h-7 w-7 shrink-0 rounded-full object-cover"
          referrerPolicy="no-referrer"
          data-testid="header-avatar"
          onError={() => setFailedAvatar(avatar)}
        />
      ) : (
        <span
          className="flex h-7 w-7 shrink-0 items-center justify-center rounded-full bg-accent-primary text-[13px] font-semibold text-white"
          data-testid="header-initial"
        >
          {avatarInitial(user.name, user.email)}
        </span>
      )}
    </div>
  );
}

export default function App() {
  const isSignedIn = useConnectionStore((state) => state.isSignedIn);
  const updateRequired = useConnectionStore((state) => state.updateRequired);

  const [activeView, setActiveView] = useState<ViewId>("add-files");
  const [showDebugLogs, setShowDebugLogs] = useState(false);
  const [user, setUser] = useState<UserInfo>(NO_USER);
  const [accounts, setAccounts] = useState<Account[]>([]);
  const [activeAccountId, setActiveAccountId] = useState<string | null>(null);
  const [helpOpen, setHelpOpen] = useState(false);
  const [welcome, setWelcome] = useState(true);
  const [sessionExpired, setSessionExpired] = useState(false);
  const [initialMode, setInitialMode] = useState<ProcessingMode>("normal");
  const options = useChosenOptions();
  const showWelcome = !isSignedIn && welcome;

  const takeAccounts = (settings: AppSettings) => {
    setAccounts(settings.accounts ?? []);
    setActiveAccountId(settings.active_account_id ?? null);
  };

  const applyDebugSwitch = (settings: AppSettings) => {
    setShowDebugLogs(settings.show_debug_logs);
    useLogStore.getState().setEnabled(settings.show_debug_logs);
  };

  useEffect(() => installFocusGuard(), []);
  // Any call that finds the service unreachable says so in the header at once, not at the next check.
  useEffect(() => onUnreachable(() => useConnectionStore.getState().setOnline(false)), []);

  // Start-up: initial data, then the connection check, then the core's events.
  useEffect(() => {
    let cancelled = false;
    const loadInitialData = async () => {
      try {
        const [jobs, settings] = await Promise.all([
          invoke<Job[]>("get_all_jobs"),
          invoke<AppSettings>("get_settings"),
        ]);
        if (cancelled) return;
        useJobStore.getState().takeFirstList(jobs);
        applyDebugSwitch(settings);
        console.log("[App] Loaded accounts from settings:", (settings.accounts ?? []).length, settings.accounts ?? []);
        takeAccounts(settings);
        if (settings.api_key && !settings.user_name && !settings.user_email) {
          const info = await invoke<UserInfo>("get_user_info");
          if (cancelled) return;
          setUser({ name: info.name, email: info.email, avatar: info.avatar });
          takeAccounts(await invoke<AppSettings>("get_settings"));
        } else {
          setUser({ name: settings.user_name, email: settings.user_email, avatar: settings.user_avatar });
        }
      } catch (error) {
        console.error("Failed to load initial data:", error);
      }
      // Without a first list the held job events still apply, to what the store holds.
      if (!cancelled) useJobStore.getState().takeFirstList(null);
    };
    void loadInitialData();

    void runConnectionCheck();
    const timer = setInterval(() => void runConnectionCheck(), CONNECTION_CHECK_INTERVAL_MS);

    const unlisteners: UnlistenFn[] = [];
    const subscribe = async () => {
      const jobs = useJobStore.getState;
      const pairs: [string, (payload: never) => void][] = [
        ["job-progress", (p: JobProgressPayload) => applyJobEvent(p.id, "progress", { progress: p.progress, status: p.status })],
        ["job-status", (p: JobStatusPayload) => applyJobEvent(p.id, "status", jobStatusChanges(p))],
        ["job-created", (p: Job) => jobs().applyEvent(() => jobs().addJobs([p]))],
        [
          "auth-expired",
          () => {
            logError("Authentication expired - please sign in again", "auth");
            setSessionExpired(true);
            useConnectionStore.getState().setSignedIn(false);
          },
        ],
        ["backend-log", (p: BackendLogPayload) => backendLog(p)],
      ];
      try {
        for (const [event, handler] of pairs) {
          const unlisten = await listen(event, handler as (payload: unknown) => void);
          if (cancelled) unlisten();
          else unlisteners.push(unlisten);
        }
        // Marks the page as listening, so tests (and the shell) know events reach it from now on.
        if (!cancelled) document.documentElement.dataset.coreEvents = "listening";
      } catch (error) {
        console.error("Failed to listen to core events:", error);
      }
    };
    void subscribe();

    return () => {
      cancelled = true;
      clearInterval(timer);
      for (const unlisten of unlisteners) unlisten();
    };
  }, []);

  // A drop where no drop zone is shown queues nothing; the notice says so, and where it can be dropped.
  const dropPlace = updateRequired ? "update" : showWelcome ? "welcome" : "outside";
  useEffect(
    () => registerUnhandledDropHandler((paths) => reportNotQueued(paths.map((path) => ({ path, reason: dropPlace })))),
    [dropPlace],
  );

  useWindowEvent(SETTINGS_CHANGED, () => {
    console.log("[App] settings-changed event received");
    invoke<AppSettings>("get_settings")
      .then((settings) => {
        console.log("[App] Loaded settings, show_debug_logs:", settings.show_debug_logs);
        applyDebugSwitch(settings);
        setUser({ name: settings.user_name, email: settings.user_email, avatar: settings.user_avatar });
        takeAccounts(settings);
        if (settings.api_key) setSessionExpired(false);
        if (!settings.show_debug_logs) setActiveView((view) => (view === "logs" ? "add-files" : view));
      })
      .catch((error) => console.error("[App] Failed to load settings:", error));
  });

  useWindowEvent(SELECT_QUEUE, (event) => {
    const queue = (event as CustomEvent<{ queue?: QueueId }>).detail?.queue;
    if (queue === "proxy" || queue === "uploads") setActiveView(queue);
  });

  let view: ReactNode;
  switch (activeView) {
    case "add-files":
      view = (
        <div className="h-full" data-testid="add-files-view" data-initial-mode={initialMode}>
          <AddFilesView
            onSelectView={setActiveView}
            mainControls={<ProcessingOptionsPanel initialProcessingMode={initialMode} />}
            fallback={<AddFilesDropZone {...options} />}
          />
        </div>
      );
      break;
    case "proxy":
    case "uploads":
      view = <ProcessingQueueView selectedQueue={activeView} />;
      break;
    case "media-browser":
      view = <MediaBrowserView />;
      break;
    case "downloads":
      view = <DownloadsPanel />;
      break;
    case "logs":
      view = <DebugLogView />;
      break;
  }

  const showUser = isSignedIn && !!(user.name || user.email);
  // Clear acts on the queue in view; under the welcome or update screen no queue is in view.
  const queueInView =
    !updateRequired && !showWelcome && (activeView === "proxy" || activeView === "uploads") ? activeView : undefined;

  return (
    <div className="flex h-full flex-col" data-view={activeView}>
      <header className="flex items-center justify-between gap-4 bg-bg-sidebar px-4 py-3">
        <div className="flex shrink-0 items-center gap-4">
          <img src={logo} alt="VantaClip Agent" className="h-6" />
          <div className="h-5 w-px bg-border-subtle" />
          <ConnectionIndicator />
        </div>
        <div className="flex min-w-0 items-center justify-end gap-3">
          {showUser ? (
            <>
              <AccountSwitcher accounts={accounts} activeAccountId={activeAccountId} onSwitched={() => {}} />
              <UserBadge user={user} />
            </>
          ) : (
            <HeaderSignIn />
          )}
        </div>
      </header>

      <NotQueuedNotice />
      <div className="flex min-h-0 flex-1 flex-col">
        {updateRequired ? (
          <UpdateRequiredScreen />
        ) : (
          <>
            {sessionExpired && <SessionExpiredBanner onClose={() => setSessionExpired(false)} />}
            {showWelcome ? (
              <WelcomeScreen
                onSharedLink={() => {
                  setWelcome(false);
                  setActiveView("media-browser");
                }}
                onProcessOnly={() => {
                  setInitialMode("process_only");
                  setWelcome(false);
                }}
              />
            ) : (
              <div className="flex min-h-0 flex-1">
                <Sidebar activeView={activeView} onSelectView={setActiveView} showDebugLogs={showDebugLogs} />
                <main className="min-h-0 min-w-0 flex-1 overflow-y-auto p-4">{view}</main>
              </div>
            )}
          </>
        )}
      </div>

      <QueueFooter
        selectedQueue={queueInView}
        onOpenHelp={() => setHelpOpen(true)}
      />
      <SettingsDialog />
      <NoMatchingProxyDialog />
      <HelpDialog open={helpOpen} onClose={() => setHelpOpen(false)} activeView={activeView} />
    </div>
  );
}
