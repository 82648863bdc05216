import { Check, Clapperboard, File, Film, Image, type LucideIcon, Music } from "lucide-react";
import { safeImageUrl } from "../lib/format";
import { type DownloadType, type MediaKind, offers, sharedKind, sharedThumbnail, unavailableTooltip } from "../lib/media";
import type { MediaItem, SharedMediaItem } from "../lib/types";

const KIND_ICON: Record<MediaKind, LucideIcon> = {
  video: Clapperboard,
  image: Image,
  audio: Music,
  other: File,
};

interface CardProps {
  filename: string;
  picture: string | null;
  icon: LucideIcon;
  hasOriginal: boolean;
  hasProxy: boolean;
  available: boolean;
  selected: boolean;
  downloadType: DownloadType;
  onToggle: () => void;
}

function Card({ filename, picture, icon: Icon, hasOriginal, hasProxy, available, selected, downloadType, onToggle }: CardProps) {
  const border = selected ? "border-accent-primary bg-accent-primary/10" : "border-border-default hover:border-fg-disabled";
  return (
    <div
      role="checkbox"
      aria-checked={available ? selected : undefined}
      aria-disabled={!available}
      aria-label={filename}
      tabIndex={available ? 0 : -1}
      data-testid="media-card"
      data-available={available}
      title={available ? filename : unavailableTooltip(downloadType)}
      onClick={available ? onToggle : undefined}
      onKeyDown={(event) => {
        if (available && (event.key === " " || event.key === "Enter")) {
          event.preventDefault();
          onToggle();
        }
      }}
      className={`relative flex flex-col overflow-hidden rounded border bg-bg-secondary ${
        available ? `cursor-pointer ${border}` : "cursor-not-allowed border-border-default opacity-40"
      }`}
    >
      <div className="relative flex aspect-video items-center justify-center bg-bg-elevated">
        {picture ? (
          <>
            <img src={picture} alt="" className="h-full w-full object-cover" referrerPolicy="no-referrer" />
            <span className="absolute right-1 bottom-1 rounded bg-black/60 p-0.5">
              <Icon size={12} className="text-white" />
            </span>
          </>
        ) : (
          <Icon size={32} className="text-fg-disabled" />
        )}
        {available && (
          <span
            className={`absolute top-1.5 right-1.5 flex h-5 w-5 items-center justify-center rounded-full border-2 ${
              selected ? "border-accent-primary bg-accent-primary" : "border-white/70 bg-black/30"
            }`}
          >
            {selected && <Check size={12} className="text-white" />}
          </span>
        )}
      </div>
      <div className="flex flex-col gap-1 p-2">
        <span className="line-clamp-2 text-[12px] leading-4 break-all" title={filename}>
          {filename}
        </span>
        <span className="flex gap-1 text-[10px]">
          {hasOriginal && <span className="rounded bg-accent-success/20 px-1 text-accent-success">Orig</span>}
          {hasProxy && <span className="rounded bg-accent-info/20 px-1 text-accent-info">Proxy</span>}
        </span>
      </div>
    </div>
  );
}

interface MediaCardProps {
  item: MediaItem;
  downloadType: DownloadType;
  selected: boolean;
  onToggle: (id: string) => void;
}

export function MediaCard({ item, downloadType, selected, onToggle }: MediaCardProps) {
  return (
    <Card
      filename={item.filename}
      picture={safeImageUrl(item.thumbnail_url)}
      icon={Film}
      hasOriginal={item.has_original === true}
      hasProxy={item.has_proxy === true}
      available={offers(item, downloadType)}
      selected={selected}
      downloadType={downloadType}
      onToggle={() => onToggle(item.id)}
    />
  );
}

interface SharedMediaCardProps {
  item: SharedMediaItem;
  downloadType: DownloadType;
  selected: boolean;
  onToggle: (filename: string) => void;
}

export function SharedMediaCard({ item, downloadType, selected, onToggle }: SharedMediaCardProps) {
  return (
    <Card
      filename={item.filename}
      picture={sharedThumbnail(item.thumbnail)}
      icon={KIND_ICON[sharedKind(item.mimetype)]}
      hasOriginal={item.has_original === true}
      hasProxy={item.has_proxy === true}
      available={offers(item, downloadType)}
      selected={selected}
      downloadType={downloadType}
      onToggle={() => onToggle(item.filename)}
    />
  );
}
