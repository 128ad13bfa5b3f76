// A native event subscription for the life of a view; the latest handler is the one called.
import { useEffect, useRef } from "react";

import { subscribeEvent } from "./bridge";

export function useNativeEvent<T = unknown>(name: string, handler: (payload: T) => void): void {
  const current = useRef(handler);
  current.current = handler;
  useEffect(() => subscribeEvent<T>(name, (payload) => current.current(payload)), [name]);
}
