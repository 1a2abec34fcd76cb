import type { ReactNode } from "react";
import { AppServicesProvider, type PagePace } from "../../src/app/appServices";

/** A render wrapper that hands the pages the given pace, so only the test's own steps run. */
export function pacedBy(pace: PagePace) {
  const services = { pace };
  return function Paced({ children }: { children: ReactNode }) {
    return <AppServicesProvider services={services}>{children}</AppServicesProvider>;
  };
}
