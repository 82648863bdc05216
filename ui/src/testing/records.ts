// Records as the core sends them, for the page's unit tests.
import type { MediaItem } from "../lib/types";

export function mediaItem(id: string, filename: string, has_proxy = true, has_original = true): MediaItem {
  return {
    id,
    filename,
    file_size: 1,
    thumbnail_url: null,
    created_at: "2024-01-01T00:00:00Z",
    media_type: "video",
    has_proxy,
    has_original,
  };
}
