import { windowLabel } from "./shell";

export function App() {
  const label = windowLabel() ?? "main";
  return (
    <main className="flex h-screen items-center justify-center bg-neutral-950 text-sm text-neutral-300">
      <span data-testid="window-label">{label}</span>
    </main>
  );
}
