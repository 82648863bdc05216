import { getConnectionStatus, useConnectionStore } from "../stores/connectionStore";

const LOOK = {
  online: { dot: "bg-green-500", label: "Connected" },
  offline: { dot: "bg-yellow-500", label: "Offline" },
  "not-signed-in": { dot: "bg-gray-500", label: "Not Signed In" },
} as const;

export function ConnectionIndicator() {
  const status = useConnectionStore(getConnectionStatus);
  const look = LOOK[status];
  return (
    <div className="flex items-center gap-2" data-testid="connection-indicator" data-status={status}>
      <span className={`inline-block h-2 w-2 rounded-full ${look.dot}`} />
      <span className="text-[12px] text-fg-secondary">{look.label}</span>
    </div>
  );
}
