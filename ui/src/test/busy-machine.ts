import { configure } from "@testing-library/dom";

// waitFor and findBy wait for what the page does; on a busy machine that can take seconds.
configure({ asyncUtilTimeout: 30_000 });
