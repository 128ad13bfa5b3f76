// Keeps a view that fails while drawing from blanking its window: the failing part is replaced by
// a fallback until "Try again" or a change of the reset keys draws it anew.
import { Component, type ErrorInfo, type ReactNode } from "react";

import { StateMessage } from "../components/StateMessage";
import { captureEvent } from "../analytics/capture";
import { logFrontendCode } from "../native/frontendLog";
import { NoticeCard } from "../notices/NoticeCard";

export interface ErrorBoundaryProps {
  children?: ReactNode;
  fallback?: ReactNode | ((props: { reset: () => void }) => ReactNode);
  resetKeys?: readonly unknown[];
  onError?: (info: { name: string }) => void;
  onReset?: () => void;
  title?: string;
  description?: string;
  retryLabel?: string;
  headingLevel?: 1 | 2 | 3 | 4 | 5 | 6;
  align?: "center" | "start";
}

interface BoundaryState {
  failed: boolean;
  keys: readonly unknown[] | null;
  snapshotted: boolean;
}

const ERROR_NAME = /^[A-Za-z][A-Za-z0-9_$]{0,63}$/;

// Only a name that cannot carry a message or a path leaves the boundary.
export function errorNameOf(error: unknown): string {
  const name = error instanceof Error ? error.name : undefined;
  return typeof name === "string" && ERROR_NAME.test(name) ? name : "Error";
}

function keysDiffer(a: readonly unknown[] | undefined, b: readonly unknown[] | null): boolean {
  const left = a ?? [];
  const right = b ?? [];
  return left.length !== right.length || left.some((value, i) => !Object.is(value, right[i]));
}

export class ErrorBoundary extends Component<ErrorBoundaryProps, BoundaryState> {
  state: BoundaryState = { failed: false, keys: null, snapshotted: false };

  static getDerivedStateFromError(): Partial<BoundaryState> {
    return { failed: true };
  }

  static getDerivedStateFromProps(props: ErrorBoundaryProps, state: BoundaryState): Partial<BoundaryState> | null {
    if (state.failed && !state.snapshotted) return { keys: props.resetKeys ?? [], snapshotted: true };
    return null;
  }

  componentDidCatch(error: unknown, _info: ErrorInfo): void {
    try {
      this.props.onError?.({ name: errorNameOf(error) });
    } catch {
      // a reporter's failure must not fail the fallback
    }
  }

  componentDidUpdate(): void {
    if (this.state.failed && this.state.snapshotted && keysDiffer(this.props.resetKeys, this.state.keys)) this.reset();
  }

  reset = (): void => {
    this.setState({ failed: false, keys: null, snapshotted: false });
    try {
      this.props.onReset?.();
    } catch {
      // ignored
    }
  };

  render(): ReactNode {
    if (!this.state.failed) return this.props.children;
    const { fallback } = this.props;
    if (typeof fallback === "function") return fallback({ reset: this.reset });
    if (fallback !== undefined) return fallback;
    return (
      <StateMessage
        title={this.props.title ?? "Something went wrong"}
        description={this.props.description ?? "Try again. If it keeps happening, reload."}
        align={this.props.align}
        headingLevel={this.props.headingLevel}
        retryLabel={this.props.retryLabel}
        onRetry={this.reset}
      />
    );
  }
}

// The shell's kind of boundary: the failure goes to the debug log and the analytics as its name
// only, and the fallback is the "app_error" notice whose action draws the view anew.
export function ViewErrorBoundary({ children, resetKeys }: { children?: ReactNode; resetKeys?: readonly unknown[] }) {
  return (
    <ErrorBoundary
      resetKeys={resetKeys}
      onError={({ name }) => {
        logFrontendCode("ui.error_boundary");
        captureEvent("companion.error", { last_error_code: name });
      }}
      fallback={({ reset }) => (
        <div className="min-w-0">
          <NoticeCard code="app_error" onAction={reset} />
        </div>
      )}
    >
      {children}
    </ErrorBoundary>
  );
}
