import type { Ref } from 'preact';
import { PRODUCT } from '../platform/product';

/**
 * The wide-screen brand logo, drawn in the page so that its name follows the theme's text colour.
 * Both words are stretched to fixed lengths: with whatever bold font the system has, "MORVANE"
 * stays inside its pill and "KAVORI" clear of it.
 */
export function BrandMark({ className = 'kavori-wide-only' }: { className?: string }) {
  return (
    <svg
      class={`kavori-logo-marque ${className}`}
      viewBox="0 0 190 32"
      width={143}
      height={24}
      aria-hidden="true"
      focusable="false"
    >
      <text
        x="0"
        y="23"
        font-family="Roboto, Arial, sans-serif"
        font-size="21"
        font-weight="700"
        fill="currentColor"
        textLength="84"
        lengthAdjust="spacingAndGlyphs"
      >
        KAVORI
      </text>
      <rect x="92" y="6" width="96" height="22" rx="11" fill="#E8A808" />
      <text
        x="140"
        y="21.5"
        text-anchor="middle"
        font-family="Roboto, Arial, sans-serif"
        font-size="12"
        font-weight="700"
        fill="#1D3F91"
        textLength="76"
        lengthAdjust="spacingAndGlyphs"
      >
        MORVANE
      </text>
    </svg>
  );
}

/** Application logo, wide-screen brand logo and the product name as title. */
export function Brand(props: { titleRef?: Ref<HTMLHeadingElement> }) {
  return (
    <>
      <img
        class="kavori-logo-app"
        src="./medias/logos/kavori-app.svg"
        alt=""
        width={32}
        height={32}
      />
      <BrandMark />
      <h1 class="kavori-titre" ref={props.titleRef}>
        {PRODUCT.nom}
      </h1>
    </>
  );
}

/** The header shown above the assistant, the unlock screen and the join screen. */
export function BareHeader() {
  return (
    <header class="kavori-header kavori-header-nu">
      <Brand />
    </header>
  );
}
