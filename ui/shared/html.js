// htm bound to Preact, and the Preact names the screens use, from one place.
export { html } from 'htm/preact';
export { render, createContext, Fragment } from 'preact';
export {
  useCallback, useContext, useEffect, useLayoutEffect, useMemo, useRef, useState,
} from 'preact/hooks';
