import { create } from "zustand";
import { createJSONStorage, persist } from "zustand/middleware";

export type LogLevel = "debug" | "info" | "warn" | "error";

export interface LogEntry {
  id: string;
  timestamp: Date;
  level: LogLevel;
  message: string;
  source?: string;
}

export interface LogState {
  logs: LogEntry[];
  maxLogs: number;
  enabled: boolean;
  addLog: (level: LogLevel, message: string, source?: string) => void;
  clearLogs: () => void;
  setEnabled: (enabled: boolean) => void;
}

export const LOG_STORAGE_KEY = "vantaclip-logs";

// Ids continue after the highest stored number, so they stay unique across restarts.
let counter = 0;

export function highestLogNumber(logs: { id: string }[]): number {
  let highest = 0;
  for (const entry of logs) {
    const match = /^log-(\d+)$/.exec(entry.id);
    if (match) highest = Math.max(highest, Number(match[1]));
  }
  return highest;
}

export const useLogStore = create<LogState>()(
  persist(
    (set, get) => ({
      logs: [],
      maxLogs: 1000,
      enabled: false,
      addLog: (level, message, source) => {
        if (!get().enabled) return;
        counter += 1;
        const entry: LogEntry = { id: `log-${counter}`, timestamp: new Date(), level, message };
        if (source !== undefined && source !== null) entry.source = source;
        set((state) => ({ logs: [...state.logs, entry].slice(-state.maxLogs) }));
      },
      clearLogs: () => set({ logs: [] }),
      setEnabled: (enabled) => set({ enabled }),
    }),
    {
      name: LOG_STORAGE_KEY,
      version: 0,
      storage: createJSONStorage(() => localStorage, {
        reviver: (key, value) => (key === "timestamp" && typeof value === "string" ? new Date(value) : value),
      }),
      partialize: (state) => ({ logs: state.logs, enabled: state.enabled }),
      onRehydrateStorage: () => (state) => {
        counter = highestLogNumber(state?.logs ?? []);
      },
    },
  ),
);

function write(level: LogLevel, message: string, source?: string): void {
  useLogStore.getState().addLog(level, message, source);
  const line = `[${source ?? "app"}] ${message}`;
  if (level === "debug") console.log(line);
  else if (level === "info") console.info(line);
  else if (level === "warn") console.warn(line);
  else console.error(line);
}

export const logDebug = (message: string, source?: string) => write("debug", message, source);
export const logInfo = (message: string, source?: string) => write("info", message, source);
export const logWarn = (message: string, source?: string) => write("warn", message, source);
export const logError = (message: string, source?: string) => write("error", message, source);
