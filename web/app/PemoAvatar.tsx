import type { ReactNode } from 'react';
import faceUrl from '../assets/pemo-face.png';
import ragazzoUrl from '../assets/pemo-ragazzo.png';
import proUrl from '../assets/pemo-pro.png';
import { bandColors, isBand, type Persona } from './bands';

const pictures: Record<Persona, string> = {
  adulto: faceUrl,
  ragazzo: ragazzoUrl,
  pro: proUrl,
};

export interface PemoAvatarProps {
  band?: string;
  persona?: string;
  size?: number;
}

// Decorative: the text beside it says what matters, so it stays out of the
// accessibility tree.
export function PemoAvatar({ band = 'sereno', persona = 'adulto', size = 88 }: PemoAvatarProps) {
  const src = Object.hasOwn(pictures, persona) ? pictures[persona as Persona] : faceUrl;
  const border = isBand(band) ? bandColors[band] : bandColors.sereno;
  return (
    <img
      src={src}
      alt=""
      aria-hidden="true"
      width={size}
      height={size}
      style={{
        width: size,
        height: size,
        borderRadius: '50%',
        border: `3px solid ${border}`,
        boxSizing: 'border-box',
        objectFit: 'cover',
        flexShrink: 0,
      }}
    />
  );
}

export interface PemoBubbleProps {
  children?: ReactNode;
  band?: string;
  persona?: string;
}

export function PemoBubble({ children, band = 'sereno', persona = 'adulto' }: PemoBubbleProps) {
  return (
    <div className="pemo-bubble-row">
      <PemoAvatar band={band} persona={persona} size={80} />
      <div className="pemo-bubble">{children}</div>
    </div>
  );
}
