// Imported first by the page's entry, so it runs before any other module of the page: the main
// window asks for the last report now (imports run before the entry's own statements).
import { askEarly } from "./lib/early";

askEarly(location.search);
