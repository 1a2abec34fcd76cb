import { useSyncExternalStore } from "react";

/**
 * A controller's state as one immutable value with listeners. The controllers keep their guards as
 * plain fields next to it: a guard must be set in the same turn as its test, before any await, and a
 * React state update would only land on the next render.
 */
export class Store<T> {
  private listeners = new Set<() => void>();

  constructor(private value: T) {}

  get state(): T {
    return this.value;
  }

  protected patch(change: Partial<T>): void {
    this.value = { ...this.value, ...change };
    for (const listener of [...this.listeners]) listener();
  }

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  readonly snapshot = (): T => this.value;
}

export function useStore<T>(store: Store<T>): T {
  return useSyncExternalStore(store.subscribe, store.snapshot, store.snapshot);
}

export const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));
