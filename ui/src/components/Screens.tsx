import type { ReactNode } from "react";
import { AlertTriangle, Download, LogIn, Settings, Video, X } from "lucide-react";
import { UPDATE_URL_MAC, UPDATE_URL_WINDOWS } from "../config";
import { sendOpenSettings } from "../lib/pageEvents";
import { openUrl, platform, writeClipboard } from "../lib/shell";
import { logDebug } from "../stores/logStore";

interface CentredProps {
  testId: string;
  disc: string;
  icon: ReactNode;
  heading: string;
  text: string;
  children: ReactNode;
}

/** A centred column: a round disc with an icon, a heading, a line of text, then the actions. */
function CentredScreen({ testId, disc, icon, heading, text, children }: CentredProps) {
  return (
    // Centred by auto margins, not by the scroller's alignment: a column
    // taller than the window then scrolls from its top instead of being cut.
    <div className="flex min-h-0 flex-1 flex-col overflow-y-auto p-6" data-testid={testId}>
      <div className="m-auto flex w-full max-w-[512px] flex-col items-center text-center">
        <div className={`mb-6 flex h-20 w-20 items-center justify-center rounded-full ${disc}`}>{icon}</div>
        <h1 className="mb-3 text-[24px] font-semibold">{heading}</h1>
        <p className="mb-8 text-fg-secondary">{text}</p>
        {children}
      </div>
    </div>
  );
}

interface WelcomeProps {
  onSharedLink: () => void;
  onProcessOnly: () => void;
}

export function WelcomeScreen({ onSharedLink, onProcessOnly }: WelcomeProps) {
  return (
    <CentredScreen
      testId="welcome-screen"
      disc="bg-accent-primary/20"
      icon={<Video size={40} className="text-accent-primary" />}
      heading="Welcome to VantaClip Agent"
      text="Create optimized proxy videos for editing, upload to VantaClip, or download media files."
    >
        <div className="flex w-full max-w-[320px] flex-col gap-3">
          <button type="button" className="btn btn-primary w-full" onClick={sendOpenSettings}>
            <LogIn size={16} />
            Sign In to VantaClip
          </button>
          <button type="button" className="btn btn-secondary w-full" onClick={onSharedLink}>
            <Download size={16} />
            Download from Shared Link
          </button>
          <button type="button" className="btn btn-secondary w-full" onClick={onProcessOnly}>
            <Settings size={16} />
            Process Only Mode
          </button>
        </div>
        <p className="mt-6 text-[12px] text-fg-disabled">Have a share link? Download media files without signing in.</p>
    </CentredScreen>
  );
}

/** The package address for this machine: the Windows one for "windows", else the macOS one. */
export function updateUrlFor(platformName: string | undefined): string {
  return platformName === "windows" ? UPDATE_URL_WINDOWS : UPDATE_URL_MAC;
}

export function UpdateRequiredScreen() {
  const download = async () => {
    const url = updateUrlFor(platform());
    try {
      await openUrl(url);
    } catch (error) {
      try {
        await writeClipboard(url);
      } catch (clipboardError) {
        console.error("Failed to copy the update address:", clipboardError);
      }
      logDebug(`Failed to open URL, copied to clipboard: ${error}`, "update");
    }
  };
  return (
    <CentredScreen
      testId="update-required-screen"
      disc="bg-amber-500/20"
      icon={<AlertTriangle size={40} className="text-amber-500" />}
      heading="Update Required"
      text="A new version of VantaClip Agent is required to continue. Please download the latest version."
    >
        <button type="button" className="btn btn-primary w-full max-w-[320px]" onClick={() => void download()}>
          <Download size={16} />
          Download Update
        </button>
    </CentredScreen>
  );
}

interface BannerProps {
  onClose: () => void;
}

export function SessionExpiredBanner({ onClose }: BannerProps) {
  return (
    <div
      className="flex w-full items-center gap-3 border-b border-red-500/30 bg-red-500/15 px-4 py-2.5"
      data-testid="session-expired-banner"
      role="alert"
    >
      <AlertTriangle size={16} className="shrink-0 text-red-400" />
      <span className="flex-1">Session expired. Please sign in again to continue uploading.</span>
      <button
        type="button"
        className="btn btn-primary h-6 px-2 text-[12px]"
        onClick={() => {
          onClose();
          sendOpenSettings();
        }}
      >
        Sign In
      </button>
      <button type="button" aria-label="Close" className="text-fg-secondary hover:text-fg-primary" onClick={onClose}>
        <X size={16} />
      </button>
    </div>
  );
}
