import {
  Download,
  FolderPlus,
  Layers,
  LifeBuoy,
  ListTodo,
  type LucideIcon,
  Rocket,
  Settings,
  Sparkles,
  WifiOff,
} from "lucide-react";
import { type ReactNode, useEffect, useRef, useState } from "react";
import { SUPPORT_EMAIL } from "../config";
import { DialogFrame } from "./DialogFrame";
import type { ViewId } from "../lib/pageEvents";
import { openUrl } from "../lib/shell";

export type HelpSectionId =
  | "getting-started"
  | "processing-modes"
  | "adding-files"
  | "queue-management"
  | "downloading-media"
  | "offline-mode"
  | "settings"
  | "ai-analysis"
  | "troubleshooting";

export const HELP_SECTIONS: { id: HelpSectionId; title: string; icon: LucideIcon }[] = [
  { id: "getting-started", title: "Getting Started", icon: Rocket },
  { id: "processing-modes", title: "Processing Modes", icon: Layers },
  { id: "adding-files", title: "Adding Files", icon: FolderPlus },
  { id: "queue-management", title: "Queue Management", icon: ListTodo },
  { id: "downloading-media", title: "Downloading Media", icon: Download },
  { id: "offline-mode", title: "Offline Mode", icon: WifiOff },
  { id: "settings", title: "Settings", icon: Settings },
  { id: "ai-analysis", title: "AI Analysis", icon: Sparkles },
  { id: "troubleshooting", title: "Troubleshooting", icon: LifeBuoy },
];

export function helpSectionForView(view: ViewId | string): HelpSectionId {
  switch (view) {
    case "add-files":
      return "adding-files";
    case "proxy":
    case "uploads":
      return "queue-management";
    case "media-browser":
    case "downloads":
      return "downloading-media";
    case "logs":
      return "troubleshooting";
    default:
      return "getting-started";
  }
}

function H({ children }: { children: ReactNode }) {
  return <h4 className="mt-4 mb-1 font-semibold text-fg-primary">{children}</h4>;
}

function P({ children }: { children: ReactNode }) {
  return <p className="mb-2 text-fg-secondary">{children}</p>;
}

function L({ items }: { items: ReactNode[] }) {
  return (
    <ul className="mb-2 list-disc pl-5 text-fg-secondary">
      {items.map((item, index) => (
        <li key={index}>{item}</li>
      ))}
    </ul>
  );
}

const B = ({ children }: { children: ReactNode }) => <strong className="text-fg-primary">{children}</strong>;

const CONTENT: Record<HelpSectionId, ReactNode> = {
  "getting-started": (
    <>
      <P>
        VantaClip Agent makes small proxy videos from your source files and uploads them to VantaClip, where your team
        edits and reviews them.
      </P>
      <H>Welcome Screen</H>
      <L
        items={[
          <><B>Sign In to VantaClip</B>: sign in to create proxies and upload them to your projects.</>,
          <><B>Download from Shared Link</B>: download media someone shared with you, no sign-in needed.</>,
          <><B>Process Only Mode</B>: create proxies locally without signing in, for offline work.</>,
        ]}
      />
      <H>Signing In</H>
      <P>
        Use the welcome screen's button or open Settings (the gear in the status bar). Enter your e-mail and password
        and press Sign In. When two-factor authentication is on for your account, enter the verification code next.
      </P>
      <H>Interface Overview</H>
      <L
        items={[
          <><B>Sidebar</B>: Add Files, Proxy Queue, Upload Queue, Download Media, Download Queue and Debug Logs.</>,
          <><B>Main area</B>: the view you chose in the sidebar.</>,
          <><B>Status bar</B>: the queue status, the processing controls and Settings.</>,
          <><B>Header</B>: the connection status, your account and the Help button.</>,
        ]}
      />
    </>
  ),
  "processing-modes": (
    <>
      <H>Normal Mode (Create Proxy + Upload)</H>
      <P>A proxy is made from each file and uploaded to the project you chose. Use it when you are online.</P>
      <H>Process Only Mode (Create Proxy)</H>
      <P>
        Proxies are made and kept on your computer to upload later. Choose it on the welcome screen or in the mode
        list. Good for offline and batch work.
      </P>
      <H>Direct Upload Mode</H>
      <P>Existing proxy files are uploaded as they are, without encoding.</P>
    </>
  ),
  "adding-files": (
    <>
      <H>How to Add Files</H>
      <L
        items={[
          <>Drag and drop video files onto the drop zone.</>,
          <>Press <B>Browse Files</B> to pick files.</>,
          <>Press <B>Select Folder</B> to add all videos of a folder.</>,
        ]}
      />
      <H>Supported Formats</H>
      <P>MP4, MOV, AVI, MKV, MTS, M4V, MXF, WebM, WMV, FLV</P>
      <H>Before Adding Files</H>
      <L
        items={[
          <>Choose a project (not needed in Process Only mode).</>,
          <>Choose the processing mode.</>,
          <>Tick AI Analysis when you want it.</>,
        ]}
      />
    </>
  ),
  "queue-management": (
    <>
      <H>Proxy Queue</H>
      <P>Files being turned into proxies: Pending, then Encoding, then Complete or Processed.</P>
      <H>Upload Queue</H>
      <P>Files being uploaded: Pending, then Uploading, then Complete.</P>
      <H>Job Actions</H>
      <L
        items={[
          <><B>Cancel</B>: stop a pending or active job.</>,
          <><B>Retry</B>: run a failed job again.</>,
          <><B>Remove</B>: take a job off the list.</>,
          <><B>Open in Browser</B>: open a completed upload in VantaClip.</>,
        ]}
      />
      <H>Batch Operations</H>
      <P>
        Select processed proxies and press &quot;Add to upload queue&quot;; you are then asked for a project and the AI
        setting.
      </P>
    </>
  ),
  "downloading-media": (
    <>
      <P>Download media from your projects or, without signing in, from shared links.</P>
      <H>Download Media (Projects)</H>
      <P>
        Pick a project and search by name. Select files with the check marks or Select All, choose Original or Proxy
        and press Download, which asks for a folder. The Orig and Proxy badges show which versions exist.
      </P>
      <H>Shared Link Downloads</H>
      <P>
        Paste a share link or token and press Load. Search, or use the filter icons for videos, images and audio.
        Choose Original or Proxy; files without the chosen version are greyed out. Select files and press Download.
      </P>
      <H>Download Queue</H>
      <P>Follow the progress, pause and resume, cancel, and clear completed downloads.</P>
    </>
  ),
  "offline-mode": (
    <>
      <P>Process Only mode needs neither a connection nor a sign-in.</P>
      <H>Working Offline</H>
      <L
        items={[
          <>Choose Process Only Mode.</>,
          <>Optionally choose an output folder.</>,
          <>Add files; the proxies are saved on your computer.</>,
        ]}
      />
      <H>Uploading Later</H>
      <L
        items={[
          <>Connect and sign in.</>,
          <>Open the Proxy Queue.</>,
          <>Select the processed files with the check box at the left.</>,
          <>Press &quot;Add to upload queue&quot;, choose a project and the AI setting; the files upload.</>,
        ]}
      />
    </>
  ),
  settings: (
    <>
      <H>Account</H>
      <P>
        Sign in and out, and switch between the accounts of several organisations. The API endpoint is for VantaClip
        staff only.
      </P>
      <H>Encoding</H>
      <P>
        Hardware acceleration is detected automatically: GPU encoding with NVIDIA, Intel or Apple hardware. Run 1 to
        4 jobs at once.
      </P>
      <H>Cache</H>
      <P>The folder for temporary encoding files, and its largest size.</P>
      <H>Proxy Save</H>
      <P>Keep copies of the proxies next to the source files or in a folder you choose.</P>
      <H>Debug Logs</H>
      <P>The switch that shows the Debug Logs entry in the sidebar.</P>
    </>
  ),
  "ai-analysis": (
    <>
      <P>When switched on, VantaClip analyses the video content with AI.</P>
      <H>What AI Analysis Does</H>
      <L items={["Transcripts", "Searchable metadata", "Scenes and objects", "Tags"]} />
      <H>How to Enable</H>
      <P>
        Tick the AI Analysis check box in the main controls before adding files. Its default is set in Settings.
      </P>
      <P>AI Analysis needs a VantaClip subscription that includes AI features.</P>
    </>
  ),
  troubleshooting: (
    <>
      <H>Debug Logs</H>
      <P>
        Switch them on in Settings, open the Debug Logs entry in the sidebar and read them. Use &quot;Copy&quot; or
        &quot;Send to Support&quot; to share them.
      </P>
      <H>Common Issues</H>
      <L
        items={[
          <><B>&quot;Sign in required&quot;</B>: sign in through Settings.</>,
          <><B>&quot;Select a project first&quot;</B>: choose a project before adding files (not needed in Process Only mode).</>,
          <><B>Upload fails</B>: check your connection; uploads are retried when it returns.</>,
          <><B>Encoding is slow</B>: check hardware acceleration in Settings; GPU encoding is much faster than software encoding.</>,
        ]}
      />
      <H>Contact Support</H>
      <P>
        Email:{" "}
        <a
          className="text-accent-info underline"
          href={`mailto:${SUPPORT_EMAIL}`}
          onClick={(event) => {
            // The window never navigates away from the page; the default mail handler takes the link.
            event.preventDefault();
            openUrl(`mailto:${SUPPORT_EMAIL}`).catch((error) => console.error("Failed to open email client:", error));
          }}
        >
          {SUPPORT_EMAIL}
        </a>
      </P>
      <P>Use &quot;Send to Support&quot; in the Debug Logs to send your logs with your message.</P>
    </>
  ),
};

interface Props {
  open: boolean;
  onClose: () => void;
  activeView: ViewId;
}

export function HelpDialog({ open, onClose, activeView }: Props) {
  const [marked, setMarked] = useState<HelpSectionId>("getting-started");
  const contentRef = useRef<HTMLDivElement>(null);

  const scrollTo = (id: HelpSectionId, behavior: ScrollBehavior) => {
    const container = contentRef.current;
    const block = container?.querySelector<HTMLElement>(`#help-${id}`);
    if (container && block) container.scrollTo({ top: block.offsetTop, behavior });
  };

  useEffect(() => {
    if (!open) return;
    const section = helpSectionForView(activeView);
    setMarked(section);
    const timer = setTimeout(() => scrollTo(section, "auto"), 100);
    return () => clearTimeout(timer);
  }, [open, activeView]);

  if (!open) return null;

  return (
    <DialogFrame
      title="Help"
      onClose={onClose}
      closeOnBackdrop={false}
      panelClassName="h-[600px] max-h-[80vh] w-[800px] max-w-[90vw]"
    >
        <div className="flex min-h-0 flex-1">
          <nav className="w-52 shrink-0 overflow-y-auto border-r border-border-subtle p-2">
            {HELP_SECTIONS.map(({ id, title, icon: Icon }) => (
              <button
                key={id}
                type="button"
                data-testid={`help-nav-${id}`}
                aria-current={marked === id ? "true" : undefined}
                className={`flex w-full items-center gap-2 rounded px-2 py-1.5 text-left ${
                  marked === id ? "bg-accent-primary/20 text-fg-primary" : "text-fg-secondary hover:bg-bg-hover"
                }`}
                onClick={() => {
                  setMarked(id);
                  scrollTo(id, "smooth");
                }}
              >
                <Icon size={14} />
                {title}
              </button>
            ))}
          </nav>
          <div ref={contentRef} className="relative min-h-0 flex-1 overflow-y-auto px-6 py-4" data-testid="help-content">
            {HELP_SECTIONS.map(({ id, title, icon: Icon }) => (
              <section key={id} id={`help-${id}`} className="mb-8">
                <h3 className="flex items-center gap-2 text-[16px] font-semibold">
                  <Icon size={16} className="text-accent-primary" />
                  {title}
                </h3>
                {CONTENT[id]}
              </section>
            ))}
          </div>
        </div>
    </DialogFrame>
  );
}
