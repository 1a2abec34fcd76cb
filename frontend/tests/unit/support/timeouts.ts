import { configure } from "@testing-library/dom";

// CI runs these suites beside the native ones on a loaded machine: a wait for the page to settle
// may take seconds there without anything being wrong. A real hang still ends the test.
configure({ asyncUtilTimeout: 10_000 });
