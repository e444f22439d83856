/** A promise, and its value once it has resolved (so a render can read it synchronously). */
export interface Settling<T> {
  promise: Promise<T>;
  settled: boolean;
  value?: T;
}

/** Follows `promise`; a rejection leaves it unsettled (the caller reads the failure from the promise). */
export function settling<T>(promise: Promise<T>): Settling<T> {
  const s: Settling<T> = { promise, settled: false };
  promise.then(
    (value) => {
      s.settled = true;
      s.value = value;
    },
    () => {},
  );
  return s;
}
