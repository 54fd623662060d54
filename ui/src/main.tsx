import { boot } from "./app/boot";
import { placeholderDeps } from "./app/placeholders";
import "./index.css";

boot(placeholderDeps);
