import { useSyncExternalStore } from "react";
import { connectAccount } from "./signIn";
import { hasToken, subscribeToken } from "./token";

function subscribeConnected(onChange: () => void): () => void {
  return subscribeToken(() => onChange());
}

/** The value of the Settings screen's "Status" row; follows the token while it is shown. */
export function AccountStatusRow() {
  const connected = useSyncExternalStore(subscribeConnected, hasToken);
  if (connected) return <span className="text-base text-success">Connected</span>;
  return (
    <span className="flex items-center gap-2">
      <span className="text-base text-text-secondary">Not connected</span>
      <button
        type="button"
        className="rounded-[4px] bg-accent-orange px-2 py-1 text-[11px] font-medium text-black hover:opacity-90"
        onClick={() => void connectAccount()}
      >
        Connect to Ostrel
      </button>
    </span>
  );
}
