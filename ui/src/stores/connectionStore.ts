import { create } from "zustand";

export interface ConnectionState {
  isSignedIn: boolean;
  isOnline: boolean;
  updateRequired: boolean;
  setSignedIn: (value: boolean) => void;
  setOnline: (value: boolean) => void;
  setUpdateRequired: (value: boolean) => void;
}

/** Whether the user counts as signed in and the service as reachable; never persisted. */
export const useConnectionStore = create<ConnectionState>()((set) => ({
  isSignedIn: false,
  isOnline: true,
  updateRequired: false,
  setSignedIn: (isSignedIn) => set({ isSignedIn }),
  setOnline: (isOnline) => set({ isOnline }),
  setUpdateRequired: (updateRequired) => set({ updateRequired }),
}));

export type ConnectionStatus = "online" | "offline" | "not-signed-in";

export function getConnectionStatus(state: Pick<ConnectionState, "isSignedIn" | "isOnline">): ConnectionStatus {
  if (!state.isSignedIn) return "not-signed-in";
  return state.isOnline ? "online" : "offline";
}
